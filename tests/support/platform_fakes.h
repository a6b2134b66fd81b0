#pragma once
// Fakes of the platform layers, for tests: every value settable, every failure injectable.
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/random.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace velko::platform {

class FakeEnvironment : public Environment {
public:
    FakeEnvironment() = default;
    FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}

    void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }
    void unset(const std::string& name) { values_.erase(name); }
    void set_install_tools_folder(std::filesystem::path folder) { tools_ = std::move(folder); }
    void set_account_home(std::optional<std::filesystem::path> home) { account_home_ = std::move(home); }

    std::optional<std::string> variable(std::string_view name) const override;
    std::optional<std::filesystem::path> account_home() const override { return account_home_; }
    std::filesystem::path install_tools_folder() const override { return tools_; }

private:
    std::map<std::string, std::string, std::less<>> values_;
    std::optional<std::filesystem::path> account_home_;
    std::filesystem::path tools_ = "/opt/velko/system-root";
};

// Wall and steady time that move only when told to; sleep_for advances both.
class FakeClock : public Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point{}
                                                                     + std::chrono::seconds(1'770'000'000));

    std::chrono::system_clock::time_point wall_now() const override;
    std::chrono::steady_clock::time_point steady_now() const override;
    void sleep_for(std::chrono::steady_clock::duration duration) override;

    void set_wall(std::chrono::system_clock::time_point wall);  // the steady clock does not move
    void set_unix_seconds(std::int64_t seconds);
    void advance(std::chrono::steady_clock::duration duration);  // both clocks
    std::vector<std::chrono::steady_clock::duration> sleeps() const;

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point steady_;
    std::vector<std::chrono::steady_clock::duration> sleeps_;
};

// Bytes from a counter that starts at `seed` (a different seed, different bytes), or a failure.
class FakeRandom : public RandomSource {
public:
    explicit FakeRandom(std::uint8_t seed = 0) : next_(seed) {}
    Result<void> fill(std::span<std::uint8_t> out) override;
    void fail_with(std::string cause) { failure_ = std::move(cause); }
    void succeed() { failure_.reset(); }

private:
    std::uint8_t next_;
    std::optional<std::string> failure_;
};

// Names held by live holds of this object; a name can be made to fail creation.
class FakeNamedMutexes : public NamedMutexes {
public:
    MutexAttempt try_acquire(std::string_view name) override;
    void fail_creation(std::string cause) { creation_failure_ = std::move(cause); }
    bool held(std::string_view name) const;

private:
    struct State {
        std::mutex mutex;
        std::set<std::string, std::less<>> held;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::optional<std::string> creation_failure_;
};

// Records every request; answers from a queue of scripted results (a zero exit with no output when
// the queue is empty).
class RecordingProcessRunner : public ProcessRunner {
public:
    struct Call {
        ProcessRequest request;
        bool detached = false;
    };

    Result<ProcessOutput> run(const ProcessRequest& request) override;
    Result<void> start_detached(const ProcessRequest& request) override;

    void push_output(ProcessOutput output) { outputs_.emplace_back(std::move(output)); }
    void push_failure(std::string message) { outputs_.emplace_back(make_error(std::move(message))); }
    const std::vector<Call>& calls() const { return calls_; }

private:
    std::vector<Call> calls_;
    std::deque<Result<ProcessOutput>> outputs_;
};

}  // namespace velko::platform
