/*
 * Binds Clock to the standard library's clocks and thread sleep, behind one shared instance.
 */
#include "platform/clock.h"

#include <thread>

namespace velko::platform {
namespace {

class SystemClock : public Clock {
public:
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::steady_clock::duration duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& system_clock() {
    // Built on the first call, with thread-safe initialisation by the language; it holds no state
    // to guard.
    static SystemClock clock;
    return clock;
}

}  // namespace velko::platform
