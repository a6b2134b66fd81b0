#pragma once
// Time as the programs read it: the wall clock for time stamps and dates, the steady clock for
// caches, deadlines and waits, which must not jump when the user sets the wall clock. Any thread may
// call it, several at once: the binding keeps no state, and sleep_for waits on the calling thread.
#include <chrono>
#include <cstdint>

namespace velko::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    // Waits (the loop between maintenance cycles); a fake only advances its time.
    virtual void sleep_for(std::chrono::steady_clock::duration duration) = 0;
};

Clock& system_clock();

// Whole seconds since 1970-01-01T00:00:00Z; 0 for a time before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point time);

}  // namespace velko::platform
