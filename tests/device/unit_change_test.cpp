// Another unit of the same product behind a reopen: every road that opens the handbrake again finds
// out, and nothing meant for the first unit is written into the second.
#include "firmware/health_check.h"
#include "sim_fixture.h"

#include <functional>

namespace velko::testing {
namespace {

using namespace std::chrono;

// What a page that last saw the first unit sends: its unsaved deadzone and filter, then the save.
const std::vector<std::uint8_t> kFirstUnitEdit = {1, 0x0C, 0xCD};

struct ReopenPath {
    const char* name;
    // Reaches the handbrake again after the units were switched; answers the error it met, if any.
    std::function<std::optional<std::string>(device::HidState&, SimHandbrake&)> reach;
    bool status_read = false;  // the path is itself a status read, which says what it found
};

std::optional<std::string> error_of(const Result<std::vector<std::uint8_t>>& reply) {
    return reply ? std::nullopt : std::optional(reply.message());
}

std::optional<std::string> sensor_read(device::HidState& state, SimHandbrake&) {
    return error_of(device::run_device_command(state, 0x01, {}, device::kStatusTimeoutMs));
}

const ReopenPath kPaths[] = {
    {"command_retry",
     [](device::HidState& state, SimHandbrake&) {
         return error_of(device::run_device_command(state, 0x04, kFirstUnitEdit, std::nullopt));
     }},
    {"status_read",
     [](device::HidState& state, SimHandbrake&) { return device::zarn_read_status(state).error; }, true},
    {"identity_refresh",
     [](device::HidState& state, SimHandbrake&) -> std::optional<std::string> {
         auto lock = state.lock();
         device::refresh_device_info(lock, true);
         return std::nullopt;
     }},
    // An install gives the handle up when it ends; the next command looks the handbrake up again.
    {"lookup_after_firmware_install",
     [](device::HidState& state, SimHandbrake& sim) {
         firmware::release_device_handle(state);
         return sensor_read(state, sim);
     }},
    // The first unit was left in its bootloader; the lookup restarts it and meets the other unit.
    {"stranded_bootloader_restart",
     [](device::HidState& state, SimHandbrake& sim) {
         sim.switch_unit();  // back to the first unit
         {
             auto lock = state.lock();
             EXPECT_TRUE(device::hid_exchange(lock, 0x51, {}, 500).ok());
             state.device.reset();
         }
         sim.clock().advance(seconds(2));
         EXPECT_TRUE(sim.in_bootloader());
         sim.switch_unit();
         return sensor_read(state, sim);
     }},
};

class ReopenReachesAnotherUnit : public SimDeviceTest, public ::testing::WithParamInterface<ReopenPath> {};

TEST_P(ReopenReachesAnotherUnit, NothingOfTheFirstUnitIsWrittenAndTheStatusNamesTheSecond) {
    const ReopenPath& path = GetParam();
    const device::DeviceStatus first = device::zarn_read_status(state);
    ASSERT_TRUE(first.connected);
    ASSERT_EQ(first.uid, sim.identity.uid);
    ASSERT_TRUE(state.device);

    sim.switch_unit();
    const SimSettings second_saved = sim.saved;
    const SimIdentity second = sim.identity;

    const std::optional<std::string> met = path.reach(state, sim);
    if (path.status_read) {
        EXPECT_EQ(met, device::kOtherUnitText);
    } else {
        // Until a status read has told the page, its commands reach nothing.
        if (met) EXPECT_EQ(*met, device::kOtherUnitText);
        EXPECT_EQ(error_of(device::run_device_command(state, 0x04, kFirstUnitEdit, std::nullopt)), device::kOtherUnitText);
        EXPECT_EQ(error_of(device::run_device_command(state, 0x08, {}, std::nullopt)), device::kOtherUnitText);
        const device::DeviceStatus told = device::zarn_read_status(state);
        EXPECT_FALSE(told.connected);
        EXPECT_EQ(told.error, device::kOtherUnitText);
    }
    EXPECT_EQ(sim.saved, second_saved);
    EXPECT_EQ(sim.live, second_saved);
    for (const SimLogEntry& e : sim.log())
        if (e.kind == SimLogEntry::Kind::write) EXPECT_NE(e.command, 0x04) << "written into the second unit";

    const device::DeviceStatus next = device::zarn_read_status(state);
    ASSERT_TRUE(next.connected) << next.error.value_or("");
    EXPECT_EQ(next.serial, second.serial);
    EXPECT_EQ(next.uid, second.uid);
    EXPECT_EQ(next.hardware_revision, "0x0103");
}

INSTANTIATE_TEST_SUITE_P(Device, ReopenReachesAnotherUnit, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// The new unit's identity is read on the handle that found it: a read that fails there looks nothing up
// again, or a unit that changed at every lookup would lead from one reopen into the next for good.
TEST_F(SimDeviceTest, AFailedIdentityReadOfTheNewUnitReopensNothing) {
    ASSERT_TRUE(device::zarn_read_status(state).connected);
    sim.switch_unit();
    state.device.reset();
    sim.faults.lose_reply[0x12] = 1;
    sim.clear_log();
    EXPECT_EQ(device::zarn_read_status(state).error, device::kOtherUnitText);
    EXPECT_EQ(sim.count(SimLogEntry::Kind::open), 1);
    const device::DeviceStatus next = device::zarn_read_status(state);
    ASSERT_TRUE(next.connected) << next.error.value_or("");
    EXPECT_EQ(next.uid, sim.identity.uid);
}

// The same unit behind a reopen is no news: the command goes out on the new handle as before.
TEST_F(SimDeviceTest, TheSameUnitBehindAReopenTakesTheResend) {
    ASSERT_TRUE(device::zarn_read_status(state).connected);
    sim.unplug();
    sim.plug();
    sim.clear_log();
    ASSERT_TRUE(device::run_device_command(state, 0x04, kFirstUnitEdit, std::nullopt).ok());
    EXPECT_EQ(sim.commands_written(), (Cmds{0x11, 0x04}));
    EXPECT_EQ(sim.live.filter, 1);
    EXPECT_TRUE(device::zarn_read_status(state).connected);
}

}  // namespace
}  // namespace velko::testing
