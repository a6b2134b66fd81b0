/*
 * Runs the firmware install against a simulated handbrake and a local maker service, and compares
 * three things: the answer given to the page, the commands the device received and the state it
 * ended in. Most tests walk a table of cases, and each case puts the shared rig back to a known
 * state, changes one thing and calls install(). Resetting comes before the case's setup, and the
 * log is cleared before the run whose commands are counted. The last two tests need no device and
 * call the release checks directly.
 */
#include "firmware/firmware_install.h"
#include "firmware/firmware_check_command.h"

#include "install_rig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

namespace velko::firmware {
namespace {

using testing::Reply;
using testing::set_member;
using testing::SimLogEntry;
using ::testing::StartsWith;

using Cmds = std::vector<std::uint8_t>;

// TEST_F takes the suite name from this class, and PowerCut builds on it.
class FirmwareInstall : public testing::InstallRig {};

TEST_F(FirmwareInstall, FromSlotAToSlotBWithHealthConfirmation) {
    const auto r = install();
    // Comparing the serialized text also fixes the member names, their order and the null error.
    // The CRC in it comes from the answer itself, so it is checked on its own below.
    EXPECT_EQ(json::to_compact(json::to_value(r)),
              "{\"ok\":true,\"version\":\"v1.5.0\",\"previousSlot\":1,\"targetSlot\":2,\"activeSlot\":2,"
              "\"confirmed\":true,\"rolledBack\":false,\"bytesWritten\":" +
                  std::to_string(slot_b.transport.size()) + ",\"crc32\":\"" + r.crc32 +
                  "\",\"status\":\"Firmware güncellemesi Slot B üzerinde sağlık kontrolüyle doğrulandı.\","
                  "\"error\":null}");
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08x", crc32_of(slot_b.transport));
    EXPECT_EQ(r.crc32, crc);

    // The device: slot B written, confirmed and running the new version.
    EXPECT_EQ(sim.bootloader.slot_b.bytes, slot_b.transport);
    // Two records must agree: the slot the bootloader holds as active and the one the application
    // reports.
    EXPECT_EQ(sim.bootloader.active_slot, 2);
    EXPECT_EQ(sim.bootloader.trial_state, 0);
    EXPECT_EQ(sim.slots.active_slot, 2);
    EXPECT_EQ(Cmds(sim.identity.firmware, sim.identity.firmware + 3), (Cmds{1, 5, 0}));
    EXPECT_FALSE(hid.device);
    EXPECT_FALSE(hid.info_read_at);

    // The order of the whole run, with the write commands folded.
    Cmds folded;
    // Runs of write commands shrink to one, so A2 A2 A2 A3 becomes A2 A3 and the expected list
    // does not depend on the package size. Other repeated commands stay visible.
    for (std::uint8_t c : sim.commands_written())
        if (c != kCmdWriteChunk || folded.empty() || folded.back() != kCmdWriteChunk) folded.push_back(c);
    // Every application found after the bootloader is first asked for its unique id (0x11).
    EXPECT_EQ(folded, (Cmds{0x10, 0x11, 0x12, 0x50, 0x51,                     // device read, hand-over
                            0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,               // bootloader
                            0x11, 0x10, 0x50,                                 // first start
                            0x11, 0x50, 0x51, 0xA0, 0xA5,                     // health
                            0x11, 0x10, 0x50}));                              // final reconnection
    // A chunk carries up to 56 bytes and the division rounds up: 1120 bytes take 20 chunks, 1121
    // take 21.
    EXPECT_EQ(payloads_of(kCmdWriteChunk).size(), (slot_b.transport.size() + 55) / 56);
    const auto requests = service.requests();
    // One request for the release and one for the package. The assertion also protects the index
    // below.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/fw/slot_b.zip");
}

// Ends before the device is asked to hand over: nothing is written to it.
TEST_F(FirmwareInstall, RefusalsBeforeTheBootloader) {
    // Texts are compared byte for byte. The slot information cases expect a spelling without
    // Turkish letters ("guncellemesi"), so this constant cannot stand in for theirs.
    const std::string blocked = "Firmware güncellemesi engellendi.";
    const std::string download = "Firmware paketi indirilemedi.";
    // The error is matched as a prefix, and an empty one accepts any text. The previous slot is 0
    // where the run ends before the device's slot information is accepted, and 1 after that.
    struct Case {
        const char* name;
        std::function<void(FirmwareInstall&, FirmwareInstallOrder&)> setup;
        std::string error;
        std::string status;
        std::uint8_t previous;
    };
    // The cases follow the run: device read, release lookup, comparison with the order, download,
    // package verification. A case therefore has to pass what the ones before it failed.
    const std::vector<Case> cases = {
        {"no firmware version", [](auto& t, auto&) { t.sim.reply_length[0x10] = 4; },
         "Cihaz firmware sürümü semver değil.", blocked, 0},
        {"no slot information", [](auto& t, auto&) { t.sim.reply_length[0x50] = 9; },
         "Cihaz guncelleme bilgisi okunamadi.", "Firmware guncellemesi engellendi.", 0},
        {"slot scheme 1", [](auto& t, auto&) { t.sim.slots.scheme = 1; },
         "Cihaz guvenli A/B guncelleme yeteneklerini bildirmedi.", "Firmware guncellemesi engellendi.", 0},
        {"chunk limit 55", [](auto& t, auto&) { t.sim.slots.limit = 55; },
         "Cihaz guvenli A/B guncelleme yeteneklerini bildirmedi.", "Firmware guncellemesi engellendi.", 0},
        {"active slot 3", [](auto& t, auto&) { t.sim.slots.active_slot = 3; },
         "Cihaz guvenli A/B guncelleme yeteneklerini bildirmedi.", "Firmware guncellemesi engellendi.", 0},
        {"cached version with two v, no digest",
         [](auto& t, auto& o) {
             t.sim.reply_length[0x10] = 4;  // the cache is not renewed
             // The first case has the same short reply and no cached version, and stops there.
             // Here the cached text carries the run on to the comparison with the order.
             t.hid.firmware_version = "vv1.4.0";
             o.sha256.reset();
         },
         "GUI isteği yeniden doğrulanan release ile eşleşmiyor.", blocked, 1},
        {"release service fails", [](auto& t, auto&) { t.service.on(std::string(kFirmwareReleasePath), Reply::text("", 500)); },
         "", "Firmware release doğrulanamadı.", 1},
        {"no newer release", [](auto& t, auto&) { t.service.on(std::string(kFirmwareReleasePath), Reply::text("", 204)); },
         "Kurulabilir yeni imzalı firmware release bulunamadı.", blocked, 1},
        {"no identity for the rollout",
         [](auto& t, auto&) {
             // Blank uid and no serial: nothing is left by which the device could be placed in a
             // rollout group.
             t.sim.identity.uid = std::string(24, ' ');
             t.sim.identity.serial_length = 0;
         },
         "Cihaz bu kademeli firmware dağıtım grubunda değil.", blocked, 1},
        {"upper-case digest", [](auto& t, auto& o) { for (char& c : *o.sha256) c = static_cast<char>(std::toupper(c)); },
         "GUI isteği yeniden doğrulanan release ile eşleşmiyor.", blocked, 1},
        {"no digest", [](auto&, auto& o) { o.sha256.reset(); }, "GUI isteği yeniden doğrulanan release ile eşleşmiyor.", blocked, 1},
        {"no version", [](auto&, auto& o) { o.latestVersion.reset(); },
         "GUI isteği yeniden doğrulanan release ile eşleşmiyor.", blocked, 1},
        {"slot A's package", [](auto& t, auto& o) { o.packageUrl = t.package_url("slot_a"); },
         "GUI isteği yeniden doğrulanan release ile eşleşmiyor.", blocked, 1},
        {"package missing", [](auto& t, auto&) { t.service.on("/fw/slot_b.zip", Reply::text("gone", 404)); },
         "Firmware paket indirme HTTP 404", download, 1},
        {"declared one byte long",
         [](auto& t, auto&) {
             // The body is intact and the header alone is wrong, so the refusal has to come from
             // comparing Content-Length with the release.
             Reply reply = Reply::text(t.slot_b.bytes);
             reply.declared_length = t.slot_b.bytes.size() + 1;
             t.service.on("/fw/slot_b.zip", reply);
         },
         "Firmware paket Content-Length release zarfıyla eşleşmiyor.", download, 1},
        {"streamed one byte long",
         [](auto& t, auto&) {
             // Chunked framing sends no Content-Length, so the excess byte can be noticed only
             // while the body is read.
             Reply reply = Reply::text(t.slot_b.bytes + "x");
             reply.framing = Reply::Framing::chunked;
             t.service.on("/fw/slot_b.zip", reply);
         },
         "Firmware paketi release boyut sınırını aştı.", download, 1},
        {"streamed one byte short",
         [](auto& t, auto&) {
             // The same for a body that ends early: without a declared length, counting the
             // received bytes is what reveals it.
             Reply reply = Reply::text(t.slot_b.bytes.substr(1));
             reply.framing = Reply::Framing::chunked;
             t.service.on("/fw/slot_b.zip", reply);
         },
         "Firmware paketi beklenenden kısa.", download, 1},
        {"connection lost in the body",
         [](auto& t, auto&) {
             Reply reply = Reply::text(t.slot_b.bytes);
             // The connection breaks after 100 bytes, which is reported as a read error and not as
             // a short package.
             reply.cut_after = 100;
             t.service.on("/fw/slot_b.zip", reply);
         },
         "Firmware paketi okunamadı: ", download, 1},
        {"package of another digest",
         [](auto& t, auto&) {
             // One flipped bit keeps the size right, so the package passes the length checks and
             // has to be caught by verification.
             std::string other = t.slot_b.bytes;
             other[other.size() / 2] ^= 1;
             t.service.on("/fw/slot_b.zip", Reply::text(other));
         },
         "", "İmzalı firmware paketi doğrulanamadı.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareInstall& t = *this;
        FirmwareInstallOrder o = order();
        // Earlier cases replaced the release route by a 500 or 204 answer and the package route by
        // damaged bodies. Both are put back here.
        publish();
        service.on("/fw/slot_b.zip", Reply::text(slot_b.bytes));
        sim.reply_length.clear();
        // Scheme 2 and a chunk limit of 56 are values the install accepts. The cases above move
        // one of them just outside.
        sim.slots = {};
        sim.slots.scheme = 2;
        sim.slots.limit = 56;
        sim.identity = {};
        sim.identity.firmware[2] = 0;
        // A version left in the cache by the previous case would stand in for the missing one and
        // change where the run stops.
        hid.firmware_version.reset();
        hid.uid.reset();
        hid.serial.reset();
        // wrote(0x51) below must speak of this case alone. The setup follows last, so that nothing
        // above undoes it.
        sim.clear_log();
        c.setup(t, o);

        const auto r = install(o);
        EXPECT_FALSE(r.ok);
        ASSERT_TRUE(r.error);
        // Needed beside the prefix check, because an empty prefix matches an empty error too.
        EXPECT_FALSE(r.error->empty());
        EXPECT_THAT(*r.error, StartsWith(c.error));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.previousSlot, c.previous);
        EXPECT_EQ(r.activeSlot, c.previous);
        // Target slot and CRC keep their zero values even when the run got as far as downloading
        // the package.
        EXPECT_EQ(r.targetSlot, 0);
        EXPECT_EQ(r.crc32, "0x00000000");
        // The version is echoed from the order, so it is absent in the case that leaves it out.
        EXPECT_EQ(r.version, o.latestVersion);
        EXPECT_FALSE(wrote(0x51));
        // Every ending lets the next device command reopen the device and renew the identity.
        EXPECT_FALSE(hid.device);
        EXPECT_FALSE(hid.info_read_at);
    }
}

// A release the device could never report as running: not offered, and not written when asked for.
TEST_F(FirmwareInstall, VersionTheDeviceCannotReportIsNeitherOfferedNorWritten) {
    const std::string text = "firmware sürümü cihazın bildirebileceği 255 sınırını aşıyor";
    // The descriptor holds each version part in 16 bits, so a package with 256 can be built and
    // signed, while the device reports each part in a single byte.
    for (const auto& [major, minor, patch] : {std::tuple{1, 256, 0}, std::tuple{1, 5, 256}}) {
        const std::string version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
        SCOPED_TRACE(version);
        testing::PackageRecipe recipe;
        recipe.major = static_cast<std::uint16_t>(major);
        recipe.minor = static_cast<std::uint16_t>(minor);
        recipe.patch = static_cast<std::uint16_t>(patch);
        slot_b = testing::build_package(recipe);
        // Package and release carry the same version, so a mismatch between them cannot be what
        // gets reported.
        set_member(document, "payload.version", version);
        publish();
        service.on("/fw/slot_b.zip", Reply::text(slot_b.bytes));
        sim.clear_log();

        const auto offer = check_firmware_update(hid, 0, settings().service);
        EXPECT_FALSE(offer.ok);
        EXPECT_FALSE(offer.updateAvailable);
        // Without a package URL the page has nothing it could order.
        EXPECT_EQ(offer.packageUrl, std::nullopt);
        EXPECT_EQ(offer.error, text);
        EXPECT_EQ(offer.status, "İmzalı firmware release doğrulanamadı.");

        FirmwareInstallOrder o = order();
        // The order names the new version as well. Otherwise the run would end at the comparison
        // with the order and never reach the limit.
        o.latestVersion = version;
        const auto r = install(o);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, text);
        EXPECT_EQ(r.status, "İmzalı firmware paketi doğrulanamadı.");
        EXPECT_FALSE(wrote(0x51));
        EXPECT_FALSE(sim.in_bootloader());
        // Slot B was not even partly written.
        EXPECT_EQ(sim.bootloader.slot_b.bytes, "");
    }
}

// A handbrake an earlier program left in its bootloader: the install's device read restarts it into
// its application and goes on; one that stays there is named as such, not as a version fault.
TEST_F(FirmwareInstall, DeviceLeftInItsBootloader) {
    for (const bool restart_arrives : {true, false}) {
        SCOPED_TRACE(restart_arrives ? "restarted" : "stays in the bootloader");
        reset_device();
        {
            // The inner block gives the lock back before install() needs the device. The command
            // puts the device into its bootloader without an install, as an interrupted program
            // would.
            auto lock = hid.lock();
            ASSERT_TRUE(device::hid_exchange(lock, 0x51, {}, 500).ok());
            hid.device.reset();
        }
        // Moves the simulated clock, so the bootloader has time to appear without the test
        // waiting.
        sim.clock().advance(std::chrono::seconds(2));
        ASSERT_TRUE(sim.in_bootloader());
        sim.clear_log();
        // Set after the hand-over above, so the one failing write hits the install's attempt to
        // restart the device.
        sim.faults.write_errors = restart_arrives ? 0 : 1;

        const auto r = install();
        const auto cmds = sim.commands_written();
        if (restart_arrives) {
            EXPECT_TRUE(r.ok) << r.error.value_or("");
            EXPECT_EQ(cmds.front(), 0xA5);
            // Counts restarts up to the hand-over only, since the install sends further ones later
            // in its normal course.
            EXPECT_EQ(std::count(cmds.begin(), std::find(cmds.begin(), cmds.end(), 0x51), 0xA5), 1);
            EXPECT_EQ(sim.slots.active_slot, 2);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, "Cihaz bootloader modunda; uygulama firmware'i başlatılamadı.");
            EXPECT_EQ(r.status, "Firmware güncellemesi engellendi.");
            EXPECT_FALSE(wrote(0x51));
        }
    }
}

TEST_F(FirmwareInstall, BootloaderPhaseFailures) {
    struct Case {
        const char* name;
        std::function<void(FirmwareInstall&)> setup;
        std::string error;
        std::string status;
        bool restarted;  // 0xA5 sent before the answer
    };
    // In the first two cases the bootloader is never reached, so no restart is sent. In the others
    // it was reached, and the install must send the device back to its application before
    // answering.
    const std::vector<Case> cases = {
        {"hand-over refused", [](auto& t) { t.sim.reply_length[0x51] = 2; },
         "Cihaz bootloader moduna gecmeyi reddetti.", "Bootloader baslatilamadi.", false},
        {"bootloader never listed", [](auto& t) { t.sim.bootloader.enumerates_after = std::chrono::seconds(60); },
         "Velko bootloader HID arayuzu bulunamadi.", "Bootloader bulunamadi.", false},
        {"left-over pending slot", [](auto& t) { t.sim.bootloader.pending_slot = 2; },
         "Bootloader temiz metadata durumunu bildirmedi.", "Bootloader guvenlik dogrulamasi basarisiz.", true},
        {"bootloader disagrees on the active slot",
         [](auto& t) { t.sim.bootloader.edit_reply = [](std::uint8_t cmd, auto& b) { if (cmd == 0xA0) { b[36] = 2; b[47] = 0; } }; },
         "", "Bootloader guvenlik dogrulamasi basarisiz.", true},
        {"bootloader older than the release asks",
         [](auto& t) {
             // One patch above the 1.2.0 that the loop sets and the bootloader meets, so this is
             // the nearest version that must be refused.
             set_member(t.document, "payload.minBootloaderVersion", "1.2.1");
             // The service still offers the document as last published, so a changed one has to be
             // published again.
             t.publish();
         },
         "Bootloader bu firmware release için çok eski.", "Bootloader guvenlik dogrulamasi basarisiz.", true},
        {"anti-rollback floor above the package",
         [](auto& t) {
             // The package has security version 4. Slot A's image is raised together with the
             // floor, so the running image is not itself below it.
             t.sim.bootloader.anti_rollback_floor = 5;
             t.sim.bootloader.slot_a.security_version = 5;
         },
         "Firmware securityVersion bootloader anti-rollback tabanından düşük: paket 4, taban 5.",
         "Bootloader guvenlik dogrulamasi basarisiz.", true},
        {"other slot marked pending",
         [](auto& t) { t.sim.bootloader.edit_reply = [](std::uint8_t cmd, auto& b) { if (cmd == 0xA4) b[3] = 1; }; },
         "Bootloader beklenmeyen pending slot bildirdi.", "Firmware yazilamadi.", true},
        {"verify finds another CRC",
         [](auto& t) { t.sim.bootloader.edit_reply = [](std::uint8_t cmd, auto& b) { if (cmd == 0xA3) b = {0xA3, 5, 0, 0, 0, 0xab, 0xcd}; }; },
         "Firmware verify basarisiz: actual=0x0000abcd", "Firmware yazilamadi.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SimHandbrake& s = sim;
        reset_device();
        // Undoes the case that raised the minimum, because the document outlives a single pass of
        // the loop.
        set_member(document, "payload.minBootloaderVersion", "1.2.0");
        publish();
        {
            // Shows that the device answers before the case changes it. Clearing the log then
            // removes this command from what is counted.
            auto lock = hid.lock();
            ASSERT_TRUE(device::hid_exchange(lock, 0x10, {}, 500));
        }
        s.clear_log();
        c.setup(*this);

        const auto r = install();
        EXPECT_FALSE(r.ok);
        // An empty text leaves the wording open, and the status below still has to match.
        if (!c.error.empty()) {
            EXPECT_EQ(r.error, c.error);
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.previousSlot, 1);
        EXPECT_EQ(r.activeSlot, 1);
        EXPECT_EQ(r.targetSlot, 2);
        EXPECT_EQ(r.version, "v1.5.0");
        // The answer gives the full transport size here even for the cases that ended before the
        // first chunk, so this number is no proof that anything was written.
        EXPECT_EQ(r.bytesWritten, slot_b.transport.size());
        EXPECT_EQ(wrote(kCmdRestart), c.restarted);
        // If a restart was sent it must be the last command: talking to the device afterwards
        // could disturb its start.
        EXPECT_EQ(s.commands_written().back() == kCmdRestart, c.restarted) << "nothing follows the restart";
        EXPECT_FALSE(hid.device);
        EXPECT_FALSE(hid.info_read_at);
        EXPECT_EQ(sim.bootloader.active_slot, 1);
    }
}

// The device acts on a command whose reply is lost; the run goes on from where the device is, and
// the answer agrees with what the device shows afterwards.
TEST_F(FirmwareInstall, LostRepliesNeverLeaveTheDeviceInItsBootloader) {
    const std::string done = "Firmware güncellemesi Slot B üzerinde sağlık kontrolüyle doğrulandı.";
    struct Case {
        const char* name;
        std::function<void(testing::SimHandbrake&)> setup;
        bool ok;
        std::uint8_t active_slot;
        std::string error_start;  // empty: no error
        std::string status;
        int handovers;  // 0x51 written
    };
    // The number in lose_reply selects the occurrence: for 0x51, 1 is the install's own hand-over
    // and 2 the one for the health check. For 0xA0, 2 is the health reading.
    const std::vector<Case> cases = {
        {"hand-over", [](auto& s) { s.faults.lose_reply[0x51] = 1; }, true, 2, "", done, 2},
        {"health hand-over", [](auto& s) { s.faults.lose_reply[0x51] = 2; }, true, 2, "", done, 2},
        {"health reading", [](auto& s) { s.faults.lose_reply[0xA0] = 2; }, true, 2, "", done, 2},
        {"health reading of an unconfirmed trial",
         [](auto& s) {
             // With the reading lost, the install cannot ask the bootloader for the verdict. It
             // has to learn from the slot the device comes back on that the trial failed.
             s.faults.lose_reply[0xA0] = 2;
             s.bootloader.confirms_trial = false;
         },
         false, 1, "Yeni slot sağlık bilgisi doğrulanamadı: Bootloader komutu zaman asimina ugradi 0xa0",
         "Yeni firmware onaylanmadı; cihaz güvenle eski Slot A sürümüne döndü.", 2},
        {"health reading refused",
         [](auto& s) { s.bootloader.edit_reply = [n = 0](std::uint8_t cmd, auto& b) mutable { if (cmd == 0xA0 && ++n == 2) b[1] = 0; }; },
         true, 2, "", done, 2},
        {"hand-over lost and no bootloader", [](auto& s) {
             // A lost reply alone is survivable, as the first case shows. With no bootloader
             // appearing either, the run ends and reports the original lost reply.
             s.faults.lose_reply[0x51] = 1;
             s.bootloader.enumerates_after = std::chrono::seconds(60);
         },
         false, 1, "HID cevabi okunamadi 0x51: No such device", "Bootloader baslatilamadi.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_device();
        c.setup(sim);
        const auto r = install();
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.confirmed, c.ok);
        EXPECT_EQ(r.activeSlot, c.active_slot);
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(r.error.value_or(""), StartsWith(c.error_start));
        // The prefix check passes for any error when the expected start is empty, so the absence
        // of an error is checked separately.
        if (c.error_start.empty()) {
            EXPECT_EQ(r.error, std::nullopt);
        }
        const auto cmds = sim.commands_written();
        // A complete run hands over twice, once to write and once for the health check. A third
        // would mean that a lost reply led to a repeat.
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 0x51), c.handovers) << "0x51 is never resent";
        // This bootloader needs 60 seconds to be listed, so the checks below, which want a running
        // application, do not apply.
        if (std::string(c.name) == "hand-over lost and no bootloader") continue;

        // What the page's next status read shows.
        EXPECT_FALSE(sim.in_bootloader());
        const auto status = device::zarn_read_status(hid);
        ASSERT_TRUE(status.connected) << status.error.value_or("");
        // After a failure the device must show the old version again, whatever version the answer
        // names.
        EXPECT_EQ(status.firmware_version, c.ok ? r.version : std::optional<std::string>("v1.4.0"));
        auto lock = hid.lock();
        const auto slots = device::read_update_slot_info(lock);
        ASSERT_TRUE(slots);
        EXPECT_EQ(slots->active_slot, r.activeSlot);
    }
}

TEST_F(FirmwareInstall, PowerCutWhileWritingLeavesTheOldSlotRunning) {
    sim.faults.power_cut_at_write = 5 + 6 + 10;  // the 10th chunk, after the device read and admission
    const auto r = install();
    // The command in the text, 0xa2, shows that the cut fell on a chunk and not on an earlier
    // step.
    EXPECT_EQ(r.error, "Bootloader komutu yazilamadi 0xa2: No such device");
    EXPECT_EQ(r.status, "Firmware yazilamadi.");
    EXPECT_EQ(sim.count(SimLogEntry::Kind::power_cut), 1);
    // Power comes back by hand here. The half-written slot B must not have been marked pending, so
    // the device starts slot A as before.
    sim.plug();
    EXPECT_FALSE(sim.in_bootloader());
    EXPECT_EQ(sim.slots.active_slot, 1);
    EXPECT_EQ(Cmds(sim.identity.firmware, sim.identity.firmware + 3), (Cmds{1, 4, 0}));
    EXPECT_EQ(sim.bootloader.pending_slot, 0);
}

// The power cut at every host write of an install, once left off until the next device search and
// once back at once: the device always ends on a whole, verified image it has confirmed; the answer
// claims success only for the new image confirmed; and an install after the cut succeeds.
class PowerCut : public FirmwareInstall {
protected:
    using PowerBack = testing::SimFaults::PowerBack;

    // An undisturbed install first gives the number of host writes. Then the install is repeated
    // from a reset device once for each of them, with the cut moved one write further, so new
    // steps in the protocol are covered without changing the test.
    void cut_at_every_write(PowerBack back) {
        reset_device();
        ASSERT_TRUE(install().ok);
        const int writes = sim.count(SimLogEntry::Kind::write);
        for (int i = 1; i <= writes; ++i) {
            SCOPED_TRACE("cut at write " + std::to_string(i) + " of " + std::to_string(writes));
            reset_device();
            sim.faults.power_cut_at_write = i;
            sim.faults.power_back = back;
            const auto r = install();
            // Without exactly one cut the pass would prove nothing about this write.
            ASSERT_EQ(sim.count(SimLogEntry::Kind::power_cut), 1);

            // The page's next status read is the next device search.
            const auto status = device::zarn_read_status(hid);
            EXPECT_TRUE(status.connected) << status.error.value_or("");
            EXPECT_FALSE(sim.in_bootloader());
            // Either slot may be running, depending on where the cut fell. What counts is that
            // image, bootloader and answer agree on it.
            const std::uint8_t running = sim.slots.active_slot;
            EXPECT_TRUE(sim.bootloader.slot(running).verified);
            EXPECT_EQ(sim.bootloader.active_slot, running);
            EXPECT_EQ(sim.bootloader.trial_state, 0);
            EXPECT_EQ(r.activeSlot, running) << r.status;
            // A cut late in the run may still end in success, but then the new image must be the
            // one that runs.
            if (r.ok) {
                EXPECT_TRUE(r.confirmed);
                EXPECT_EQ(running, 2);
                EXPECT_EQ(Cmds(sim.identity.firmware, sim.identity.firmware + 3), (Cmds{1, 5, 0}));
                // The new version is already running, so there is no second install to try.
                continue;
            }
            sim.faults.power_back = PowerBack::by_plug;
            // A failed run must leave nothing behind, in the device or in the program, that blocks
            // the next attempt.
            const auto again = install();
            EXPECT_TRUE(again.ok) << "after \"" << r.status << "\": " << again.error.value_or("");
        }
    }
};

TEST_F(PowerCut, AtEveryWriteBackAtTheNextSearch) { cut_at_every_write(PowerBack::at_next_search); }
TEST_F(PowerCut, AtEveryWriteBackAtOnce) { cut_at_every_write(PowerBack::at_once); }

TEST_F(FirmwareInstall, UnhealthyNewFirmwareAndTheRollbackCheck) {
    struct Case {
        const char* name;
        std::function<void(testing::SimHandbrake&)> setup;
        std::string error_start;
        std::string status;
        bool rolled_back;
    };
    const std::string back = "Yeni firmware onaylanmadı; cihaz güvenle eski Slot A sürümüne döndü.";
    // The three cases differ in what is seen afterwards: no first start, a start without
    // confirmation, and no return of the old firmware either.
    const std::vector<Case> cases = {
        {"new image never comes up", [](auto& s) { s.bootloader.new_image_runs = false; },
         "Yeni firmware ilk açılışı doğrulanamadı: ", back, true},
        {"bootloader does not confirm", [](auto& s) { s.bootloader.confirms_trial = false; },
         "Yeni firmware bootloader sağlık onayı alamadı.", back, true},
        {"old firmware never comes back either",
         [](auto& s) {
             // The old image would return after 120 seconds, longer than the install waits, so the
             // rollback cannot be observed and must not be claimed.
             s.bootloader.new_image_runs = false;
             s.bootloader.revert_after = std::chrono::seconds(120);
         },
         "Yeni firmware ilk açılışı doğrulanamadı: ",
         "Firmware sağlık kontrolü ve otomatik geri dönüş doğrulanamadı.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SimHandbrake& s = sim;
        reset_device();
        c.setup(s);
        const auto r = install();
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.confirmed);
        EXPECT_EQ(r.rolledBack, c.rolled_back);
        // Slot 1 is also named when the return to it could not be verified, so rolledBack is the
        // member that tells these endings apart.
        EXPECT_EQ(r.activeSlot, 1);
        EXPECT_EQ(r.targetSlot, 2);
        ASSERT_TRUE(r.error);
        EXPECT_THAT(*r.error, StartsWith(c.error_start));
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(hid.device);
        EXPECT_FALSE(hid.info_read_at);
    }
}

// The bootloader's reply to the health check with one field off at a time (the device itself confirmed
// the new image), each a value the reply may hold: every one of them is refused, never taken for a
// confirmation.
TEST_F(FirmwareInstall, HealthReplyWithAnyFieldWrongIsRefused) {
    struct Case {
        const char* name;
        std::size_t byte;  // in the reply to 0xA0
        std::uint8_t value;
    };
    // Bytes 36, 37 and 38 hold active slot, pending slot and trial state. A good reply after the
    // install has 2, 0, 0 there, and each case spoils one of them.
    const std::vector<Case> cases = {
        {"active slot still the old one", 36, 1},
        {"new slot still pending", 37, 2},
        {"old slot pending", 37, 1},
        {"new image still on trial", 38, 1},
        {"trial in an unknown state", 38, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_device();
        // Only the reply after the install names the new slot active; the first one names the old.
        sim.bootloader.edit_reply = [&](std::uint8_t cmd, std::vector<std::uint8_t>& reply) {
            // The length is tested before the bytes are read, as edit_reply also sees shorter
            // replies. Byte 36 equal to 2 singles out the health reading, so admission passes
            // undisturbed.
            if (cmd == kCmdBootloaderInfo && reply.size() > 38 && reply[36] == 2) reply[c.byte] = c.value;
        };
        const auto r = install();
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.confirmed);
        EXPECT_THAT(r.error.value_or(""), StartsWith("Yeni firmware bootloader sağlık onayı alamadı."));
    }
}

TEST_F(FirmwareInstall, ConfirmedButNotBackInTime) {
    // The first restart starts the new image and the second ends the health check. Slowing down
    // just the second places the delay after the confirmation.
    sim.bootloader.edit_reply = [this, n = 0](std::uint8_t cmd, auto&) mutable {
        if (cmd == kCmdRestart && ++n == 2) sim.bootloader.restart_takes = std::chrono::seconds(30);
    };
    const auto r = install();
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.confirmed);
    EXPECT_FALSE(r.rolledBack);
    // The answer keeps naming the old slot although the bootloader has switched to slot 2: the run
    // ended without reaching the application again.
    EXPECT_EQ(r.activeSlot, 1);
    EXPECT_EQ(r.status, "Firmware sağlık onayı sonrası bağlantı doğrulanamadı.");
    EXPECT_THAT(r.error.value_or(""), StartsWith("Yeni slot doğrulandı ancak uygulama yeniden açılamadı: "));
    EXPECT_EQ(sim.bootloader.active_slot, 2) << "the bootloader had confirmed the new slot";
    EXPECT_FALSE(hid.device);
}

// Another unit in the first one's place when the bootloader restarts: the install judges and hands
// over nothing of it, and the page learns of the new unit at its next status read.
TEST_F(FirmwareInstall, AnotherUnitAfterTheBootloaderIsNotTheOneInstalled) {
    // The two flags place the swap at the first device search after a restart command and keep it
    // from happening twice.
    bool restarted = false;
    bool switched = false;
    sim.log_sink = [&](const SimLogEntry& e) {
        if (e.kind == SimLogEntry::Kind::write && e.command == kCmdRestart) restarted = true;
        if (restarted && !switched && e.kind == SimLogEntry::Kind::enumerate) {
            switched = true;
            sim.switch_unit();
        }
    };
    // Taken before the swap, to show later that the install left the second unit's saved settings
    // as they were.
    const testing::SimSettings second_saved = sim.other_saved;
    const std::string second_uid = sim.other_identity.uid;
    const auto r = install();
    // The sink refers to local variables and must not outlive them.
    sim.log_sink = nullptr;
    // If the swap never happened, the checks below would pass or fail for the wrong reason.
    ASSERT_TRUE(switched);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.confirmed);
    EXPECT_THAT(r.error.value_or(""), ::testing::HasSubstr(device::kOtherUnitText));
    const Cmds written = sim.commands_written();
    // A health check on the new unit would have added a second hand-over.
    EXPECT_EQ(std::count(written.begin(), written.end(), kCmdEnterBootloader), 1) << "no hand-over of the second unit";
    EXPECT_EQ(sim.saved, second_saved);

    // The first read reports that the unit changed, and the next one accepts the new unit and
    // returns its uid.
    const device::DeviceStatus told = device::zarn_read_status(hid);
    EXPECT_EQ(told.error, device::kOtherUnitText);
    const device::DeviceStatus next = device::zarn_read_status(hid);
    EXPECT_TRUE(next.connected) << next.error.value_or("");
    EXPECT_EQ(next.uid, second_uid);
}

TEST_F(FirmwareInstall, SecondInstallWhileOneRunsIsRefused) {
    std::optional<FirmwareInstallResponse> second;
    // Starts the second install from inside the first, at a moment when that one is certainly
    // under way. The test for an earlier result matters because the health check enters the
    // bootloader again.
    sim.on_enter_bootloader = [&] {
        if (!second) second = install();
    };
    const auto first = install();
    EXPECT_TRUE(first.ok) << first.error.value_or("");
    // Also proves that the hook ran.
    ASSERT_TRUE(second);
    EXPECT_EQ(second->error, "Başka bir firmware kurulumu sürüyor.");
    EXPECT_EQ(second->status, "Firmware güncellemesi engellendi.");
    // Slot 0 shows that the refusal came before the device was read.
    EXPECT_EQ(second->previousSlot, 0);

    // The guard ends with the run: the device, now on slot B, can be updated again.
    sim.on_enter_bootloader = nullptr;
    const auto again = install();
    // Rules out the guard's refusal and nothing more. Whether installing again succeeds is left
    // open.
    EXPECT_NE(again.error, "Başka bir firmware kurulumu sürüyor.");
}

TEST(BootloaderAgainstRelease, SlotVersionThenAdmission) {
    BootloaderInfo info;
    info.bootloaderVersion = SemVer{1, 2, 0, {}, {}};
    info.activeSlot = 1;
    // The slots adjoin: 0x08008000 + 0xA000 = 0x08012000, where slot B begins and where the
    // package wants to be loaded.
    info.slotABase = 0x08008000;
    info.slotASize = info.slotBSize = 0xA000;
    info.slotBBase = 0x08012000;
    VerifiedFirmwarePackage package;
    package.transport = std::string(1024, 'x');
    package.imageSize = 896;
    package.loadAddress = 0x08012000;
    package.targetSlot = 2;
    struct Case {
        const char* name;
        std::optional<std::string> min_bootloader;
        std::uint8_t app_slot;
        std::string text;  // empty: admitted
    };
    // The last case fixes the order of the checks. Its minimum "9.9" is no valid version either,
    // so a version check that ran first would answer with a different text.
    const std::vector<Case> cases = {
        {"no minimum", std::nullopt, 1, ""},
        {"minimum met", "1.2.0", 1, ""},
        {"pre-release of the same version", "1.2.0-rc.1", 1, ""},
        {"minimum above", "1.2.1", 1, "Bootloader bu firmware release için çok eski."},
        {"minimum not a version", "1.2", 1, "Release minBootloaderVersion geçersiz."},
        {"application on the other slot, before the version", "9.9", 2,
         "Uygulama ve bootloader aktif slot bilgileri uyuşmuyor."},
    };
    for (const Case& c : cases) {
        FirmwareReleasePayload payload;
        payload.minBootloaderVersion = c.min_bootloader;
        auto outcome = check_bootloader_against_release(info, c.app_slot, payload, package);
        if (c.text.empty()) EXPECT_TRUE(outcome) << c.name << ": " << outcome.message();
        else EXPECT_EQ(outcome.ok() ? std::string("admitted") : outcome.message(), c.text) << c.name;
    }
    FirmwareReleasePayload payload;
    // A failed bootloader reading is passed on with its own message, before slot or version is
    // looked at.
    EXPECT_EQ(check_bootloader_against_release(Error("x"), 1, payload, package).message(), "x");
    package.targetSlot = 1;
    // The bootloader's active slot is 1, so this package would overwrite the running image.
    EXPECT_EQ(check_bootloader_against_release(info, 1, payload, package).message(),
              "Firmware paketi bootloader'ın aktif/doğrulanmış slotunu hedefliyor.");
}

TEST(FirmwareVersionMatch, LabelsCompareByteForByte) {
    struct Case {
        std::optional<std::string> requested;
        const char* release;
        VersionMatch match;
    };
    // Surrounding spaces and a leading small v do not count, a capital V does. An empty label is
    // not the same as none: it compares as 0.0.0, so it equals that release and differs from
    // 1.4.0.
    const std::vector<Case> cases = {
        {std::nullopt, "1.4.0", VersionMatch::none},
        {"1.4.0", "1.4.0", VersionMatch::equal},
        {"v1.4.0", "1.4.0", VersionMatch::equal},
        {" v1.4.0 ", "1.4.0", VersionMatch::equal},
        {"V1.4.0", "1.4.0", VersionMatch::differs},
        {"", "1.4.0", VersionMatch::differs},
        {"", "0.0.0", VersionMatch::equal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(latest_version_differs(c.requested, c.release), c.match) << c.requested.value_or("(none)");
}

}  // namespace
}  // namespace velko::firmware
