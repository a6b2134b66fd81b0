#pragma once
#include "device/device.h"
#include "support/sim_handbrake.h"

#include <gtest/gtest.h>

namespace velko::testing {

class SimDeviceTest : public ::testing::Test {
protected:
    SimHandbrake sim;
    device::HidState state{sim, sim.clock()};

    // Opens a handle through one successful exchange, then forgets that traffic.
    void open_handle() {
        auto lock = state.lock();
        ASSERT_TRUE(device::hid_exchange(lock, 0x10, {}, 500).ok());
        ASSERT_TRUE(state.device);
        sim.clear_log();
    }
    void advance_to(MonoTime when) { sim.clock().advance(when - sim.clock().now()); }
    using Cmds = std::vector<std::uint8_t>;
};

}  // namespace velko::testing
