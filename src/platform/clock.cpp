/*
 * Turns a wall-clock time into whole seconds, with times before 1970 clamped to 0 instead of
 * wrapping.
 */
#include "platform/clock.h"

namespace velko::platform {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace velko::platform
