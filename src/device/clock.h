#pragma once
// The monotonic time the device code measures deadlines and the identity cache against, and sleeps
// by: the platform's clock. Tests give the simulated handbrake's virtual clock, so 60-second caches,
// timeouts and waits for re-enumeration run without waiting.
#include "platform/clock.h"

#include <chrono>
#include <cstdint>

namespace velko::device {

using MonoTime = std::chrono::steady_clock::time_point;

// start + timeout_ms, held at the clock's last representable instant instead of wrapping.
MonoTime saturating_deadline(MonoTime start, std::uint64_t timeout_ms);

}  // namespace velko::device
