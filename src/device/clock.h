#pragma once
// The monotonic time the device code measures deadlines and the identity cache against. Tests give
// the simulated handbrake's virtual clock, so 60-second caches and timeouts run without waiting.
#include <chrono>
#include <cstdint>

namespace velko::device {

using MonoTime = std::chrono::steady_clock::time_point;

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual MonoTime now() const = 0;
};

const MonotonicClock& steady_monotonic_clock();

// start + timeout_ms, held at the clock's last representable instant instead of wrapping.
MonoTime saturating_deadline(MonoTime start, std::uint64_t timeout_ms);

}  // namespace velko::device
