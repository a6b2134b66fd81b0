#pragma once
#include "commands/dispatcher.h"
#include "shell/startup_launch.h"
#include "support/sim_handbrake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velko::testing {

// Records what reached it; answers like a window that works.
class RecordingWindowOps final : public commands::WindowOps {
public:
    std::vector<std::string> calls;
    Result<bool> aspect_maximize_state() override { return note("aspect_maximize_state", ""), maximized; }
    Result<bool> toggle_aspect_maximize(std::string_view label) override {
        note("toggle_aspect_maximize", label);
        return maximized = !maximized;
    }
    Result<void> start_window_drag(std::string_view label) override {
        note("start_window_drag", label);
        return Error("Pencere surukleme baslatilamadi: no pointer");
    }
    Result<void> quit_app() override {
        note("quit_app", "");
        return {};
    }
    bool maximized = false;

private:
    void note(std::string_view what, std::string_view label) { calls.push_back(std::string(what) + ":" + std::string(label)); }
};

// The test thread plays the caller's thread: posted settlements wait here until run.
class CallerQueue {
public:
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        wake_.notify_all();
    }
    // Runs one posted settlement; false when none came within the guard time.
    bool run_one(std::chrono::seconds guard = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, guard, [&] { return !queue_.empty(); })) return false;
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fn();
        return true;
    }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

class DispatchTest : public ::testing::Test {
protected:
    struct Outcome {
        bool handled = false;
        std::optional<commands::CommandReply> reply;  // set when settled
        std::thread::id settled_on;
    };

    SimHandbrake sim;
    device::HidState hid{sim, sim.clock()};
    RecordingWindowOps window;
    CallerQueue caller;
    commands::TaskRunner tasks;
    commands::CommandContext context{hid, window, shell::startup_ops(), tasks, [this](std::function<void()> fn) { caller.post(std::move(fn)); },
                                     test_environment()};

    static commands::CommandEnvironment test_environment() {
        commands::CommandEnvironment env;
        env.maker_host = "velko.test";
        env.maintenance_folder = []() -> Result<std::filesystem::path> { return Error("LOCALAPPDATA tanımlı değil"); };
        return env;
    }

    // The arguments as the bridge reads them; text that is not JSON stands for raw bytes.
    static json::Value page_args(std::string_view text) {
        auto parsed = json::parse_value(text.empty() ? std::string_view("{}") : text, {.keep_duplicate_keys = true});
        return parsed ? std::move(parsed).value() : json::Value(text);
    }

    // Dispatches; an inline answer is there on return, a task's after settle_task().
    std::shared_ptr<Outcome> dispatch(std::string command, std::string_view args_json, std::string label = "main") {
        auto outcome = std::make_shared<Outcome>();
        outcome->handled = commands::dispatch_command(
            context, commands::make_call(std::move(command), page_args(args_json), std::move(label), [outcome](commands::CommandReply r) {
                outcome->reply = std::move(r);
                outcome->settled_on = std::this_thread::get_id();
            }));
        return outcome;
    }
    // Runs the calls until this one has been settled (a task posts its answer here).
    void settle(const std::shared_ptr<Outcome>& outcome) {
        while (!outcome->reply)
            if (!caller.run_one()) FAIL() << "no answer was posted";
    }
    // The answer, whichever way the command runs.
    commands::CommandReply call(std::string command, std::string_view args_json) {
        auto outcome = dispatch(std::move(command), args_json);
        EXPECT_TRUE(outcome->handled);
        settle(outcome);
        return outcome->reply.value_or(commands::CommandReply{false, json::Value("not settled")});
    }
    static std::string text_of(const commands::CommandReply& reply) {
        return reply.value.is_string() ? reply.value.as_string() : json::to_compact(reply.value);
    }
};

}  // namespace velko::testing
