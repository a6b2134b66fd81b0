/*
 * Runs the firmware health checks against a simulated handbrake whose clock moves when code sleeps
 * on it, so waits of 12 s and 45 s are measured in simulated time. wait_for_application meets
 * lasting faults and a device that returns, verify_health_via_bootloader is followed through its
 * hand-over, and check_rollback is taken to both outcomes. Two tests also compare opens with
 * closes, so a handle left open shows up as a failure.
 */
#include "firmware/health_check.h"

#include "bootloader_rig.h"

#include <gtest/gtest.h>

namespace velko::firmware {
namespace {

using namespace std::chrono_literals;

const SemVer kOld{1, 4, 0, {}, {}};

class HealthCheck : public testing::BootloaderRig {};

TEST_F(HealthCheck, WaitEndsWithWhatTheLastPollFound) {
    struct Case {
        const char* name;
        std::function<void(testing::SimHandbrake&)> device;
        std::string text;
    };
    // Version and slot must both match: in the first case v1.4.0 is right, but slot 2 is expected
    // and Slot A is seen. The other cases break the reading itself, and the text of that failure
    // becomes the result.
    const std::vector<Case> cases = {
        {"same version on the other slot", [](auto&) {}, "beklenen v1.4.0/Slot B, görülen v1.4.0/Slot A"},
        {"never answers 0x10", [](auto& s) { s.faults.drop_replies = 1000; }, "HID komutu zaman asimina ugradi 0x10"},
        {"short version reply", [](auto& s) { s.reply_length[0x10] = 4; }, "Firmware sürüm cevabı eksik."},
        {"short slot reply", [](auto& s) { s.reply_length[0x50] = 9; }, "Cihaz A/B güncelleme bilgisi eksik."},
        {"slot scheme 1", [](auto& s) { s.slots.scheme = 1; }, "Cihaz güvenilir A/B güncelleme bilgisi bildirmedi."},
        {"chunk limit 55", [](auto& s) { s.slots.limit = 55; }, "Cihaz güvenilir A/B güncelleme bilgisi bildirmedi."},
        {"no A/B support", [](auto& s) { s.slots.ab_supported = false; }, "Cihaz güvenilir A/B güncelleme bilgisi bildirmedi."},
        {"unplugged", [](auto& s) { s.unplug(); }, "Velko Zarn Handbrake bulunamadi."},
    };
    for (const Case& c : cases) {
        // A fresh device keeps one case's fault from reaching the next. The baseline is set before
        // c.device runs, so a case can override one part of it, such as the limit of 56 becoming
        // 55.
        testing::SimHandbrake s;
        s.identity.firmware[2] = 0;
        s.slots.scheme = 2;
        s.slots.limit = 56;
        c.device(s);
        DeviceLink l{s, s.clock()};
        const auto start = s.clock().now();
        EXPECT_EQ(wait_for_application(l, kOld, 2, 12s).message(), c.text) << c.name;
        // Even a reading that is refused outright, such as slot scheme 1, is polled again until
        // the full 12 s have passed.
        EXPECT_GE(s.clock().now() - start, 12s) << c.name;
    }
}

TEST_F(HealthCheck, WaitSeesTheDeviceComeBack) {
    // The simulator's clock, and the user plugs the device back in 3 s into the wait.
    struct Replugging final : platform::Clock {
        testing::SimHandbrake& sim;
        device::MonoTime start;
        Replugging(testing::SimHandbrake& s) : sim(s), start(s.clock().now()) {}
        std::chrono::system_clock::time_point wall_now() const override { return sim.clock().wall_now(); }
        std::chrono::steady_clock::time_point steady_now() const override { return sim.clock().now(); }
        void sleep_for(std::chrono::steady_clock::duration d) override {
            // Time moves first, so the plug goes in during the sleep that carries the clock past 3
            // s. This works because the wait sleeps through the clock held by its DeviceLink.
            sim.clock().sleep_for(d);
            if (!sim.plugged() && sim.clock().now() - start > 3s) sim.plug();
        }
    };
    sim.unplug();
    const auto start = sim.clock().now();
    Replugging clock(sim);
    DeviceLink replugging{sim, clock};
    ASSERT_TRUE(wait_for_application(replugging, kOld, 1, 12s));
    // Success must follow within a second of the replug, not at the 12 s limit.
    EXPECT_LT(sim.clock().now() - start, 4s);
    EXPECT_EQ(sim.count(testing::SimLogEntry::Kind::open), sim.count(testing::SimLogEntry::Kind::close));
}

TEST_F(HealthCheck, HealthReadingThroughTheBootloader) {
    sim.slots.active_slot = 2;
    sim.bootloader.slot_b.security_version = 3;
    auto reading = verify_health_via_bootloader(link(), 2);
    ASSERT_TRUE(reading) << reading.message();
    EXPECT_TRUE(sim.in_bootloader());
    ASSERT_TRUE(reading->info) << reading->info.message();
    EXPECT_EQ(reading->info->activeSlot, 2);
    // The order counts: 0x50 reads the slots while the application still runs, 0x51 asks for the
    // bootloader, and 0xA0 reads the state there.
    EXPECT_EQ(sim.commands_written(), (std::vector<std::uint8_t>{0x50, 0x51, 0xA0}));
}

TEST_F(HealthCheck, HealthReadingFailures) {
    // Slot 1 is active but 2 is expected. This is refused before the hand-over, so the device
    // stays in the application.
    EXPECT_EQ(verify_health_via_bootloader(link(), 2).message(),
              "Aktif slot sağlık kontrolü sırasında değişti: beklenen Slot B, görülen Slot A.");
    EXPECT_FALSE(sim.in_bootloader());

    // A reply to 0x51 cut to 2 bytes counts as a failed hand-over. The setting has to be cleared
    // before the next call, which must get through to the bootloader.
    sim.reply_length[0x51] = 2;
    EXPECT_EQ(verify_health_via_bootloader(link(), 1).message(),
              "Cihaz sağlık doğrulaması için bootloader moduna geçmedi.");
    sim.reply_length.clear();

    // An unsound state read after the hand-over: the handle comes back with the failure, so the
    // caller can restart the device.
    sim.bootloader.anti_rollback_floor = 9;
    auto unsound = verify_health_via_bootloader(link(), 1);
    ASSERT_TRUE(unsound) << unsound.message();
    EXPECT_EQ(unsound->info.message(), "Bootloader imzalı ticari A/B harita ve güvenlik durumunu bildirmedi.");
    EXPECT_TRUE(unsound->handle);
    EXPECT_EQ(sim.commands_written().back(), 0xA0);
    // unsound still owns the open handle; without this reset, opens would exceed closes by one.
    unsound->handle.reset();
    EXPECT_EQ(sim.count(testing::SimLogEntry::Kind::open), sim.count(testing::SimLogEntry::Kind::close));
}

TEST_F(HealthCheck, RollbackCheckRecordsTheOutcome) {
    FirmwareInstallResponse start;
    start.previousSlot = 1;
    start.activeSlot = 1;
    start.targetSlot = 2;

    auto back = check_rollback(link(), start, kOld, 1, "Yeni firmware ilk açılışı doğrulanamadı: x");
    EXPECT_TRUE(back.rolledBack);
    EXPECT_FALSE(back.ok);
    EXPECT_EQ(back.activeSlot, 1);
    EXPECT_EQ(back.error, "Yeni firmware ilk açılışı doğrulanamadı: x");
    EXPECT_EQ(back.status, "Yeni firmware onaylanmadı; cihaz güvenle eski Slot A sürümüne döndü.");

    // The device reports slot 1, so a 7 in the result shows that a failed check keeps the
    // activeSlot it was given. Version 1.3.0 does not appear on this device either, so the wait
    // runs out and its message is joined to "m".
    start.activeSlot = 7;
    const auto before = sim.clock().now();
    auto lost = check_rollback(link(), start, SemVer{1, 3, 0, {}, {}}, 1, "m");
    EXPECT_GE(sim.clock().now() - before, 45s);
    EXPECT_FALSE(lost.rolledBack);
    EXPECT_EQ(lost.activeSlot, 7);
    EXPECT_EQ(lost.error, "m, Otomatik geri dönüş de doğrulanamadı: beklenen v1.3.0/Slot A, görülen v1.4.0/Slot A");
    EXPECT_EQ(lost.status, "Firmware sağlık kontrolü ve otomatik geri dönüş doğrulanamadı.");
}

TEST_F(HealthCheck, ReleaseDropsTheCachedHandleAndReadTimeOnly) {
    device::HidState hid{sim, sim.clock()};
    {
        // refresh_device_info works through the lock, so it is held for this block alone and is
        // gone before release_device_handle receives the HidState itself.
        auto lock = hid.lock();
        device::refresh_device_info(lock, true);
    }
    ASSERT_TRUE(hid.device);
    release_device_handle(hid);
    EXPECT_FALSE(hid.device);
    EXPECT_FALSE(hid.info_read_at);
    EXPECT_EQ(hid.firmware_version, "v1.4.0");
    EXPECT_EQ(hid.report_id, 2);
}

}  // namespace
}  // namespace velko::firmware
