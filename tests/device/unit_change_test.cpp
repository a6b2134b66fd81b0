// Another unit of the same product in the first one's place: every road that reaches the handbrake
// again finds out, the firmware check and every phase of the install included, and nothing meant for
// the first unit is written into the second, whoever's status read reported the change.
#include "firmware/firmware_check_command.h"
#include "firmware/health_check.h"
#include "install_rig.h"
#include "sim_fixture.h"

#include <gmock/gmock.h>

#include <functional>
#include <set>

namespace velko::testing {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

// What a page that last saw the first unit sends: its unsaved deadzone and filter, then the save.
const std::vector<std::uint8_t> kFirstUnitEdit = {1, 0x0C, 0xCD};
// The commands that change nothing a unit keeps: the reads of its state and identity, and the
// restart of a bootloader into its application.
const std::set<std::uint8_t> kChangesNothing = {0x01, 0x10, 0x11, 0x12, 0x50, 0xA5};

template <typename T>
std::optional<std::string> error_of(const Result<T>& outcome) {
    return outcome ? std::nullopt : std::optional(outcome.message());
}

class UnitChange;

struct Road {
    const char* name;
    // Reaches the handbrake after a status read of the first unit, putting the second one in its place
    // on the way; answers what the road itself answered.
    std::function<std::optional<std::string>(UnitChange&)> reach;
    bool told = false;  // a status read on the road has already reported the change
};

class UnitChange : public InstallRig, public ::testing::WithParamInterface<Road> {
public:
    // The second unit takes the first one's place now.
    void switch_units() {
        switched_at = sim.log().size();
        sim.switch_unit();
    }
    // ... just before the first host write of `cmd` (once `after` has gone out, when given). With
    // `replug` the first unit is pulled from its bootloader and the second plugged in, running its
    // application.
    void switch_before(std::uint8_t cmd, std::optional<std::uint8_t> after = std::nullopt, bool replug = false) {
        sim.before_write = [this, cmd, after, replug, armed = !after](std::uint8_t written) mutable {
            if (switched_at) return;
            if (!armed) {
                armed = written == *after;
                return;
            }
            if (written != cmd) return;
            if (replug) sim.unplug();
            switch_units();
            if (replug) sim.plug();
        };
    }
    // Someone else's status reads, which hear of the change first.
    void another_callers_status_reads() {
        EXPECT_EQ(device::zarn_read_status(hid).error, device::kOtherUnitText);
        EXPECT_TRUE(device::zarn_read_status(hid).connected);
    }
    std::optional<std::string> sensor_read(std::uint32_t unit = 0) {
        return error_of(device::run_device_command(hid, 0x01, {}, device::kStatusTimeoutMs, unit));
    }
    std::optional<std::string> install_error() {
        const auto r = install();
        EXPECT_FALSE(r.ok);
        return r.error;
    }

    std::optional<std::size_t> switched_at;
};

const Road kRoads[] = {
    {"command_retry",
     [](UnitChange& t) {
         t.switch_units();
         return error_of(device::run_device_command(t.hid, 0x04, kFirstUnitEdit, std::nullopt, 0));
     }},
    {"status_read",
     [](UnitChange& t) {
         t.switch_units();
         return device::zarn_read_status(t.hid).error;
     },
     true},
    // Its own reads have no answer; the unit the caller read is refused after it.
    {"identity_refresh",
     [](UnitChange& t) {
         t.switch_units();
         auto lock = t.hid.lock();
         device::refresh_device_info(lock, true);
         return error_of(device::require_unit(lock, 0));
     }},
    // An install gives the handle up when it ends; the next command looks the handbrake up again.
    {"lookup_after_firmware_install",
     [](UnitChange& t) {
         t.switch_units();
         firmware::release_device_handle(t.hid);
         return t.sensor_read();
     }},
    // The first unit was left in its bootloader; the lookup restarts it and meets the other unit.
    {"stranded_bootloader_restart",
     [](UnitChange& t) {
         {
             auto lock = t.hid.lock();
             EXPECT_TRUE(device::hid_exchange(lock, 0x51, {}, 500).ok());
             t.hid.device.reset();
         }
         t.sim.clock().advance(seconds(2));
         EXPECT_TRUE(t.sim.in_bootloader());
         t.switch_units();
         return t.sensor_read();
     }},
    // A calibration's save, started before the swap, arrives after someone else's status read.
    {"command_after_another_callers_status_read",
     [](UnitChange& t) {
         t.switch_units();
         t.another_callers_status_reads();
         return error_of(device::run_device_command(t.hid, 0x08, {}, std::nullopt, 0));
     },
     true},
    {"firmware_check",
     [](UnitChange& t) {
         t.switch_before(0x10);
         const auto checked = firmware::check_firmware_update(t.hid, 0, t.settings().service);
         EXPECT_FALSE(checked.updateAvailable);
         return checked.error;
     }},
    {"install_first_read",
     [](UnitChange& t) {
         t.switch_before(0x10);
         return t.install_error();
     }},
    {"install_eligibility",
     [](UnitChange& t) {
         t.switch_before(0x50);
         return t.install_error();
     }},
    {"install_hand_over",
     [](UnitChange& t) {
         t.switch_before(0x51);
         return t.install_error();
     }},
    // The swap and someone else's status reads while the package downloads.
    {"install_hand_over_after_another_callers_status_read",
     [](UnitChange& t) {
         t.service.on("/fw/slot_b.zip", [&t](const RecordedRequest&) {
             t.switch_units();
             t.another_callers_status_reads();
             return Reply::text(t.slot_b.bytes);
         });
         return t.install_error();
     },
     true},
    {"install_after_another_callers_status_read",
     [](UnitChange& t) {
         t.switch_units();
         t.another_callers_status_reads();
         return t.install_error();
     },
     true},
    {"install_bootloader_admission",
     [](UnitChange& t) {
         t.switch_before(0xA0, std::nullopt, true);
         return t.install_error();
     }},
    {"install_bootloader_writing",
     [](UnitChange& t) {
         t.switch_before(0xA2, std::nullopt, true);
         return t.install_error();
     }},
    {"install_application_after_the_bootloader",
     [](UnitChange& t) {
         t.switch_before(0x11, 0xA5);
         return t.install_error();
     }},
};

TEST_P(UnitChange, NothingOfTheFirstUnitIsWrittenAndTheStatusNamesTheSecond) {
    const Road& road = GetParam();
    const device::DeviceStatus first = device::zarn_read_status(hid);
    ASSERT_TRUE(first.connected);
    ASSERT_EQ(first.uid, sim.identity.uid);
    ASSERT_TRUE(hid.device);
    const SimSettings second_saved = sim.other_saved;
    const SimIdentity second = sim.other_identity;

    const std::optional<std::string> met = road.reach(*this);
    sim.before_write = nullptr;
    ASSERT_TRUE(switched_at) << "the road never met the second unit";
    EXPECT_THAT(met, ::testing::Optional(HasSubstr(device::kOtherUnitText)));

    // Until a status read has told of the change, nothing meant for the first unit goes anywhere.
    EXPECT_EQ(error_of(device::run_device_command(hid, 0x04, kFirstUnitEdit, std::nullopt, first.unit)),
              device::kOtherUnitText);
    EXPECT_EQ(error_of(device::run_device_command(hid, 0x08, {}, std::nullopt, first.unit)), device::kOtherUnitText);
    if (!road.told) {
        const device::DeviceStatus told = device::zarn_read_status(hid);
        EXPECT_FALSE(told.connected);
        EXPECT_EQ(told.error, device::kOtherUnitText);
    }
    EXPECT_EQ(sim.saved, second_saved);
    EXPECT_EQ(sim.live, second_saved);
    const std::vector<SimLogEntry> log = sim.log();
    for (std::size_t i = *switched_at; i < log.size(); ++i)
        if (log[i].kind == SimLogEntry::Kind::write)
            EXPECT_TRUE(kChangesNothing.count(log[i].command)) << "0x" << std::hex << int{log[i].command}
                                                                << " written into the second unit";

    const device::DeviceStatus next = device::zarn_read_status(hid);
    ASSERT_TRUE(next.connected) << next.error.value_or("");
    EXPECT_EQ(next.serial, second.serial);
    EXPECT_EQ(next.uid, second.uid);
    EXPECT_EQ(next.hardware_revision, "0x0103");
    EXPECT_NE(next.unit, first.unit);
    // Who has read the second unit reaches it.
    EXPECT_EQ(sensor_read(next.unit), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Device, UnitChange, ::testing::ValuesIn(kRoads),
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
    ASSERT_TRUE(device::run_device_command(state, 0x04, kFirstUnitEdit, std::nullopt, 0).ok());
    EXPECT_EQ(sim.commands_written(), (Cmds{0x11, 0x04}));
    EXPECT_EQ(sim.live.filter, 1);
    EXPECT_TRUE(device::zarn_read_status(state).connected);
}

}  // namespace
}  // namespace velko::testing
