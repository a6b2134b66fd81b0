/*
 * Reads one command per line, runs it through dispatch_command and writes its answer before taking
 * the next line. The thread running the loop is also the one settlements are posted to: a task's
 * worker puts its settlement in the MainQueue, and run_until executes it here, which fills the
 * answer and ends the wait. Inline commands have settled by the time dispatch_command returns, so
 * for them the wait ends at once.
 */
#include "commands/dispatch_lines.h"

#include "commands/dispatcher.h"

#include <condition_variable>
#include <deque>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>

namespace velko::commands {

namespace {

// The harness's "caller thread": posted settlements run here, on the main thread.
class MainQueue {
public:
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        wake_.notify_one();
    }
    // Runs posted work until `done` holds.
    void run_until(const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait; after an inline command nothing is
        // queued, and waiting first would block for good.
        while (!done()) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            // The lock is released while the work runs, so that the work or another thread can
            // post without blocking on this mutex.
            lock.unlock();
            fn();
            lock.lock();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

std::string error_line(std::string_view text) {
    return json::to_compact(json::Value::object().add("error", json::Value(text)));
}

}  // namespace

int dispatch_lines(std::istream& in, std::ostream& out, device::HidBackend& backend, StartupOps& startup,
                   CommandEnvironment environment) {
    device::HidState hid(backend);
    TaskRunner tasks;
    MainQueue main_queue;
    CommandContext context{hid, headless_window_ops(), startup, tasks,
                           [&](std::function<void()> fn) { main_queue.post(std::move(fn)); }, std::move(environment)};

    std::string line;
    while (std::getline(in, line)) {
        // Blank lines produce no output. The carriage return is in the set because getline leaves
        // it on lines that end in CR LF.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto input = json::parse_value(line, {.keep_duplicate_keys = true});
        const json::Value* name = input ? input->find("command") : nullptr;
        if (name == nullptr || !name->is_string()) {
            out << error_line("her satır {\"command\": ad, \"args\": {...}} biçiminde bir JSON nesnesi olmalı") << '\n'
                << std::flush;
            continue;
        }
        const json::Value* args = input->find("args");
        // settle writes to these two locals by reference, so this iteration must not end while an
        // accepted call is still unsettled.
        bool settled = false;
        std::string answer;
        auto settle = [&](CommandReply reply) {
            json::Value record = json::Value::object();
            record.add(reply.ok ? "ok" : "error", std::move(reply.value));
            answer = json::to_compact(record);
            settled = true;
        };
        // A refused name never calls settle, so the loop has to move on here instead of waiting.
        if (!dispatch_command(context, make_call(name->as_string(), args ? *args : json::Value(), "main", settle))) {
            out << error_line("bilinmeyen komut: " + name->as_string()) << '\n' << std::flush;
            continue;
        }
        main_queue.run_until([&] { return settled; });
        out << answer << '\n' << std::flush;
    }
    return 0;
}

}  // namespace velko::commands
