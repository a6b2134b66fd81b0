/*
 * Answers platform calls from in-memory state that a test sets beforehand, so no real time passes
 * and no process starts. FakeClock guards its times and sleeps with a mutex, and FakeNamedMutexes
 * does the same for its set of held names, which each returned hold shares until it is destroyed.
 */
#include "support/platform_fakes.h"

namespace velko::platform {

std::optional<std::string> FakeEnvironment::variable(std::string_view name) const {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

FakeClock::FakeClock(std::chrono::system_clock::time_point wall) : wall_(wall), steady_() {}

std::chrono::system_clock::time_point FakeClock::wall_now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

std::chrono::steady_clock::time_point FakeClock::steady_now() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

// Returns at once; the duration is recorded and moves both clocks.
void FakeClock::sleep_for(std::chrono::steady_clock::duration duration) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    steady_ += duration;
}

void FakeClock::set_wall(std::chrono::system_clock::time_point wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

void FakeClock::set_unix_seconds(std::int64_t seconds) {
    // set_wall() takes the non-recursive mutex, so it must not be held here.
    set_wall(std::chrono::system_clock::time_point{} + std::chrono::seconds(seconds));
}

void FakeClock::advance(std::chrono::steady_clock::duration duration) {
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    steady_ += duration;
}

std::vector<std::chrono::steady_clock::duration> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

Result<void> FakeRandom::fill(std::span<std::uint8_t> out) {
    if (failure_) return make_error(*failure_);
    // The counter carries on across calls and wraps: seed 254 gives 254, 255, 0. A failing call
    // leaves it unchanged.
    for (auto& byte : out) byte = next_++;
    return {};
}

namespace {

class FakeHold : public MutexHold {
public:
    explicit FakeHold(std::function<void()> release) : release_(std::move(release)) {}
    ~FakeHold() override { release_(); }

private:
    std::function<void()> release_;
};

}  // namespace

MutexAttempt FakeNamedMutexes::try_acquire(std::string_view name) {
    // Applies to any name and is checked first, even for one already held.
    if (creation_failure_) return MutexFailure{MutexFailure::Kind::cannot_create, *creation_failure_};
    std::lock_guard lock(state_->mutex);
    if (!state_->held.emplace(name).second) return MutexFailure{MutexFailure::Kind::held_by_another, {}};
    // The hold shares the state and copies the name, so it may outlive both this object and the
    // caller's view.
    auto state = state_;
    std::string key(name);
    return std::unique_ptr<MutexHold>(new FakeHold([state, key] {
        std::lock_guard inner(state->mutex);
        state->held.erase(key);
    }));
}

bool FakeNamedMutexes::held(std::string_view name) const {
    std::lock_guard lock(state_->mutex);
    return state_->held.count(name) > 0;
}

Result<ProcessOutput> RecordingProcessRunner::run(const ProcessRequest& request) {
    // Recorded before the answer is chosen, so calls that fail are listed too.
    calls_.push_back(Call{request, false});
    if (outputs_.empty()) return ProcessOutput{};
    auto next = std::move(outputs_.front());
    outputs_.pop_front();
    return next;
}

Result<void> RecordingProcessRunner::start_detached(const ProcessRequest& request) {
    calls_.push_back(Call{request, true});
    if (outputs_.empty()) return {};
    auto next = std::move(outputs_.front());
    outputs_.pop_front();
    // Draws on the same queue as run(); only success or failure matters here, and a scripted
    // output is dropped.
    if (!next) return std::move(next).error();
    return {};
}

}  // namespace velko::platform
