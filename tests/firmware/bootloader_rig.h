#pragma once
// The simulated handbrake on virtual time as the update code sees it: a DeviceLink on the
// simulator's clock, whose sleeps move it, and a shortcut into the bootloader.
#include "device/device.h"
#include "firmware/bootloader_protocol.h"
#include "support/sim_handbrake.h"

#include <gtest/gtest.h>

namespace velko::testing {

class BootloaderRig : public ::testing::Test {
public:
    BootloaderRig() {
        sim.identity.firmware[0] = 1;
        sim.identity.firmware[1] = 4;
        sim.identity.firmware[2] = 0;
        sim.bootloader.slot_a.firmware[2] = 0;
        sim.slots.scheme = 2;
        sim.slots.limit = 56;
    }

    firmware::DeviceLink link() {
        return firmware::DeviceLink{sim, sim.clock()};
    }

    // The application accepts 0x51; the bootloader handle is opened once it is listed.
    firmware::BootloaderHandle enter_bootloader() {
        auto app = device::open_unit(sim, sim.clock(), std::nullopt);
        EXPECT_TRUE(app) << app.message();
        if (!app) return nullptr;
        auto accepted = device::hid_transaction(*app->device, app->report_id, 0x51, {}, 900, sim.clock());
        EXPECT_TRUE(accepted) << accepted.message();
        app->device.reset();
        auto handle = firmware::wait_for_bootloader(link());
        EXPECT_TRUE(handle) << handle.message();
        sim.clear_log();
        return handle ? std::move(handle).value() : nullptr;
    }

    // Host writes of one command, payload as sent (63 bytes after the command byte).
    std::vector<std::vector<std::uint8_t>> payloads_of(std::uint8_t cmd) const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const SimLogEntry& e : sim.log())
            if (e.kind == SimLogEntry::Kind::write && e.command == cmd) out.push_back(e.payload);
        return out;
    }

    SimHandbrake sim;
};

}  // namespace velko::testing
