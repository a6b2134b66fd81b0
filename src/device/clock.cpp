/*
 * Turns a start instant and a millisecond timeout into a deadline that never passes the clock's
 * last instant.
 */
#include "device/clock.h"

namespace velko::device {

MonoTime saturating_deadline(MonoTime start, std::uint64_t timeout_ms) {
    using Rep = MonoTime::duration::rep;
    using Period = MonoTime::duration::period;
    static_assert(Period::num == 1 && Period::den >= 1000, "clock ticks are expected to be sub-millisecond");
    constexpr auto ticks_per_ms = static_cast<std::uint64_t>(Period::den / 1000);
    const Rep headroom = (MonoTime::max() - start).count();
    if (headroom <= 0) return MonoTime::max();
    // Dividing the headroom, rather than multiplying the timeout, keeps this test itself from
    // overflowing.
    if (timeout_ms > static_cast<std::uint64_t>(headroom) / ticks_per_ms) return MonoTime::max();
    return start + MonoTime::duration(static_cast<Rep>(timeout_ms * ticks_per_ms));
}

}  // namespace velko::device
