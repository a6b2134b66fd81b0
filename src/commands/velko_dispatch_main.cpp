// velko-dispatch: the desktop program's commands without a window, for tests, benchmarks and
// developers. One JSON object per input line, {"command": NAME, "args": {...}}; one output line per
// call, {"ok": VALUE} or {"error": TEXT}, in input order (a task command is waited for). It talks to
// the handbrake through hidapi and to the maker's service through the real network.
#include "commands/dispatcher.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>

namespace {

using namespace velko;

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
        while (!done()) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            auto fn = std::move(queue_.front());
            queue_.pop_front();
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

int main() {
    device::HidState hid(device::hidapi_backend());
    commands::TaskRunner tasks;
    MainQueue main_queue;
    commands::CommandContext context{hid, commands::headless_window_ops(), tasks,
                                     [&](std::function<void()> fn) { main_queue.post(std::move(fn)); },
                                     commands::CommandEnvironment::production()};

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto input = commands::parse_keeping_repeated_keys(line);
        const json::Value* name = input ? input->find("command") : nullptr;
        if (name == nullptr || !name->is_string()) {
            std::cout << error_line("her satır {\"command\": ad, \"args\": {...}} biçiminde bir JSON nesnesi olmalı") << '\n'
                      << std::flush;
            continue;
        }
        const json::Value* args = input->find("args");
        commands::CommandCall call;
        call.command = name->as_string();
        call.args = args != nullptr ? std::optional<json::Value>(*args) : json::Value::object();
        if (call.args && !call.args->is_object()) call.args.reset();
        bool settled = false;
        std::string out;
        call.settle = [&](commands::CommandReply reply) {
            json::Value record = json::Value::object();
            record.add(reply.ok ? "ok" : "error", std::move(reply.value));
            out = json::to_compact(record);
            settled = true;
        };
        if (!commands::dispatch_command(context, std::move(call))) {
            std::cout << error_line("bilinmeyen komut: " + name->as_string()) << '\n' << std::flush;
            continue;
        }
        main_queue.run_until([&] { return settled; });
        std::cout << out << '\n' << std::flush;
    }
    return 0;
}
