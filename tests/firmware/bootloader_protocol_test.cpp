/*
 * Runs the host side of the bootloader protocol against the simulated handbrake on virtual time:
 * single commands and their timeouts, the sequence of prepare, write, verify and set-pending, and
 * the search for the interface. Each test but the last starts with enter_bootloader, which opens
 * the handle and clears the log, so the writes counted later are the test's own. Faults, reply
 * lengths and edit_reply are then set on the simulator to shape what the host reads.
 */
#include "firmware/bootloader_protocol.h"

#include "bootloader_rig.h"
#include "firmware/package_verification.h"

#include <gtest/gtest.h>

namespace velko::firmware {
namespace {

using testing::SimLogEntry;

class BootloaderProtocol : public testing::BootloaderRig {
protected:
    const platform::Clock& clock() { return sim.clock(); }
};

TEST_F(BootloaderProtocol, CommandGoesOutWithReportIdZeroAndStaleRepliesAreSkipped) {
    auto handle = enter_bootloader();
    ASSERT_TRUE(handle);
    // The stale reply carries another command's byte, so the host has to compare the first byte
    // and read on until its own command is echoed.
    sim.faults.stale_replies = 1;
    sim.faults.stale_command = kCmdSetPending;
    auto reply = send_bootloader_command(*handle, kCmdBootloaderInfo, {}, 1500, clock());
    ASSERT_TRUE(reply) << reply.message();
    EXPECT_EQ((*reply)[0], kCmdBootloaderInfo);
    EXPECT_EQ(reply->size(), 64u);
    const auto log = sim.log();
    const auto write = std::find_if(log.begin(), log.end(), [](const SimLogEntry& e) { return e.kind == SimLogEntry::Kind::write; });
    ASSERT_NE(write, log.end());
    EXPECT_EQ(write->report_id, 0);
    // An empty payload still goes out at full length, as 63 zero bytes after the command byte.
    EXPECT_EQ(write->payload, std::vector<std::uint8_t>(63, 0));
}

TEST_F(BootloaderProtocol, TransportErrorsNameTheCommand) {
    auto handle = enter_bootloader();
    ASSERT_TRUE(handle);
    sim.faults.write_errors = 1;
    EXPECT_EQ(send_bootloader_command(*handle, kCmdPrepareSlot, {}, 6000, clock()).message(),
              "Bootloader komutu yazilamadi 0xa1: Broken pipe");
    sim.faults.read_errors = 1;
    EXPECT_EQ(send_bootloader_command(*handle, kCmdVerifySlot, {}, 3000, clock()).message(),
              "Bootloader cevabi okunamadi 0xa3: Input/output error");
    sim.faults.drop_replies = 1;
    // Measured on the simulator's clock, which the waiting itself moves, so the 1500 ms cost no
    // real time.
    const auto before = sim.clock().now();
    EXPECT_EQ(send_bootloader_command(*handle, kCmdSetPending, {}, 1500, clock()).message(),
              "Bootloader komutu zaman asimina ugradi 0xa4");
    EXPECT_GE(sim.clock().now() - before, std::chrono::milliseconds(1500));
    // The first command's write failed and is logged as write_failed, so the two writes here are
    // the verify and set-pending commands, each sent once.
    EXPECT_EQ(sim.count(SimLogEntry::Kind::write), 2) << "nothing is resent";
    EXPECT_EQ(sim.count(SimLogEntry::Kind::write_failed), 1);
}

TEST_F(BootloaderProtocol, AReplyQueuedByTheDeadlineIsTakenFromALateReader) {
    auto handle = enter_bootloader();
    ASSERT_TRUE(handle);
    // The reply is due at 1400 ms, within the 1500 ms limit, but the read stalls for 1600 ms. A
    // host that looked only at the clock after the read would report a time-out although the reply
    // had arrived in time.
    sim.faults.latency = std::chrono::milliseconds(1400);
    sim.faults.stalled_reads = 1;
    sim.faults.stalled_by = std::chrono::milliseconds(1600);
    auto reply = send_bootloader_command(*handle, kCmdBootloaderInfo, {}, 1500, clock());
    ASSERT_TRUE(reply) << reply.message();
    EXPECT_EQ((*reply)[0], kCmdBootloaderInfo);
}

TEST_F(BootloaderProtocol, TransportIsWrittenInChunksAndVerifies) {
    auto handle = enter_bootloader();
    ASSERT_TRUE(handle);
    std::string transport(1024, '\0');
    // The pattern repeats every 256 bytes, and starts 56 apart meet the same phase only after 32
    // chunks. The 19 chunks therefore all differ, and one sent with the wrong data shows.
    for (std::size_t i = 0; i < transport.size(); ++i) transport[i] = static_cast<char>(i * 7);
    const std::uint32_t crc = crc32_of(transport);

    ASSERT_TRUE(bootloader_prepare_slot(*handle, 2, 1024, crc, clock()));
    ASSERT_TRUE(bootloader_write_transport(*handle, 2, transport, clock()));
    ASSERT_TRUE(bootloader_verify_slot(*handle, 2, 1024, crc, clock()));
    auto pending = bootloader_set_pending(*handle, clock());
    ASSERT_TRUE(pending) << pending.message();
    EXPECT_EQ(*pending, 2);

    const auto chunks = payloads_of(kCmdWriteChunk);
    // 1024 bytes at 56 a chunk: 18 full chunks carry 1008 bytes and the 19th the last 16.
    ASSERT_EQ(chunks.size(), 19u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::size_t offset = i * 56;
        const std::size_t count = i + 1 < chunks.size() ? 56 : 16;
        const auto& p = chunks[i];
        EXPECT_EQ(p[0], 2);
        // The payload holds the slot, the offset in four bytes with the highest first, the count,
        // the data from byte 6 on and zeros to the end. Chunk 5 starts at 280, so its p[3] is 1
        // and p[4] is 24.
        EXPECT_EQ((std::size_t{p[1]} << 24) | (std::size_t{p[2]} << 16) | (std::size_t{p[3]} << 8) | p[4], offset);
        EXPECT_EQ(p[5], count);
        EXPECT_EQ(std::string(p.begin() + 6, p.begin() + 6 + count), transport.substr(offset, count));
        EXPECT_TRUE(std::all_of(p.begin() + 6 + count, p.end(), [](std::uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(sim.bootloader.slot_b.bytes, transport);
    EXPECT_EQ(sim.bootloader.pending_slot, 2);
    // The slot comes first, then the size and the CRC, both with the highest byte first: 1024 is
    // 0, 0, 4, 0.
    const auto prepare = payloads_of(kCmdPrepareSlot).at(0);
    EXPECT_EQ(std::vector<std::uint8_t>(prepare.begin(), prepare.begin() + 9),
              (std::vector<std::uint8_t>{2, 0, 0, 4, 0, std::uint8_t(crc >> 24), std::uint8_t(crc >> 16),
                                         std::uint8_t(crc >> 8), std::uint8_t(crc)}));
}

TEST_F(BootloaderProtocol, TimeOutAtTheThirdChunkStopsTheWrite) {
    auto handle = enter_bootloader();
    ASSERT_TRUE(handle);
    const std::string transport(200, 'x');
    ASSERT_TRUE(bootloader_prepare_slot(*handle, 2, 200, crc32_of(transport), clock()));
    int chunks = 0;
    // Only the third chunk loses its echo. 200 bytes need four chunks, as three carry 168, so the
    // count of 3 below shows both that the third was not resent and that the fourth never went
    // out.
    sim.bootloader.edit_reply = [&](std::uint8_t cmd, std::vector<std::uint8_t>& reply) {
        if (cmd == kCmdWriteChunk && ++chunks == 3) reply[0] = 0x00;  // never the awaited echo
    };
    EXPECT_EQ(bootloader_write_transport(*handle, 2, transport, clock()).message(),
              "Bootloader komutu zaman asimina ugradi 0xa2");
    EXPECT_EQ(payloads_of(kCmdWriteChunk).size(), 3u);
}

// Each failure reply as the bootloader might shape it, and the text the host makes of it.
TEST_F(BootloaderProtocol, FailureRepliesAndTheirTexts) {
    struct Case {
        const char* name;
        std::uint8_t cmd;
        std::vector<std::uint8_t> reply;  // the whole reply as the host reads it
        const char* text;
    };
    // The prepare status is byte 4 of the reply and the write status byte 3; a reply too short to
    // hold it gives status 0. The CRC of a failed verify fills bytes 3 to 6, so a reply of 6 bytes
    // is shown as all zeros and not as the three bytes that did arrive.
    const std::vector<Case> cases = {
        {"prepare refused with a code", kCmdPrepareSlot, {0xA1, 3, 0, 9, 7}, "Bootloader hazirlama basarisiz: status=7"},
        {"prepare reply of 3 bytes", kCmdPrepareSlot, {0xA1, 1, 0}, "Bootloader hazirlama basarisiz: status=0"},
        {"prepare reply without status", kCmdPrepareSlot, {0xA1, 0}, "Bootloader hazirlama basarisiz: status=0"},
        {"write refused", kCmdWriteChunk, {0xA2, 2, 0, 5}, "Firmware yazimi basarisiz: offset=0 status=5"},
        {"write reply of 3 bytes", kCmdWriteChunk, {0xA2, 1, 0}, "Firmware yazimi basarisiz: offset=0 status=0"},
        {"verify with its CRC", kCmdVerifySlot, {0xA3, 5, 0, 0x00, 0x00, 0xab, 0xcd}, "Firmware verify basarisiz: actual=0x0000abcd"},
        {"verify reply of 6 bytes", kCmdVerifySlot, {0xA3, 5, 0, 0x12, 0x34, 0x56}, "Firmware verify basarisiz: actual=0x00000000"},
        {"pending refused", kCmdSetPending, {0xA4, 2, 2, 2}, "Pending slot ayarlanamadi."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = enter_bootloader();
        ASSERT_TRUE(handle);
        // The case's bytes replace the front of the simulator's reply and reply_length cuts off
        // the rest, so the host reads exactly c.reply. Replies to other commands stay as they are.
        sim.bootloader.edit_reply = [&](std::uint8_t cmd, std::vector<std::uint8_t>& reply) {
            if (cmd == c.cmd) std::copy(c.reply.begin(), c.reply.end(), reply.begin());
        };
        sim.reply_length[c.cmd] = c.reply.size();
        Result<void> outcome;
        switch (c.cmd) {
        case kCmdPrepareSlot: outcome = bootloader_prepare_slot(*handle, 2, 64, 0, clock()); break;
        case kCmdWriteChunk: outcome = bootloader_write_transport(*handle, 2, std::string(64, 'a'), clock()); break;
        case kCmdVerifySlot: outcome = bootloader_verify_slot(*handle, 2, 64, 0, clock()); break;
        // Set-pending gives a slot number on success, so only its error is moved into the outcome
        // the cases share.
        default: {
            auto pending = bootloader_set_pending(*handle, clock());
            if (!pending) outcome = std::move(pending).error();
        }
        }
        EXPECT_EQ(outcome.message(), c.text);
        // The next round begins with enter_bootloader, which needs the application back and its
        // replies unchanged: the case's edits are dropped, the handle is closed and the handbrake
        // is plugged in again.
        sim.reply_length.clear();
        sim.bootloader.edit_reply = nullptr;
        handle.reset();
        sim.plug();
    }
}

TEST_F(BootloaderProtocol, PendingReplyOfThreeBytesNamesNoSlot) {
    auto handle = enter_bootloader();
    ASSERT_TRUE(handle);
    // A 1 in byte 2 counts as accepted, where the refused case above has 2. The cut to three bytes
    // removes the part that would name the slot, so the call succeeds with slot 0.
    sim.bootloader.edit_reply = [](std::uint8_t, std::vector<std::uint8_t>& reply) { reply[2] = 1; };
    sim.reply_length[kCmdSetPending] = 3;
    auto pending = bootloader_set_pending(*handle, clock());
    ASSERT_TRUE(pending) << pending.message();
    EXPECT_EQ(*pending, 0);
}

TEST_F(BootloaderProtocol, WaitingForTheBootloader) {
    // Nothing listed: the search gives up after its 8 s with the last poll's text.
    const auto start = sim.clock().now();
    auto absent = wait_for_bootloader(link());
    EXPECT_EQ(absent.message(), "Velko bootloader HID arayuzu bulunamadi.");
    EXPECT_GE(sim.clock().now() - start, std::chrono::seconds(8));
    // The search may run past its limit by less than 300 ms, so it has to stop soon after the 8 s
    // are over.
    EXPECT_LT(sim.clock().now() - start, std::chrono::milliseconds(8300));

    // The interface shows up between the first and the second poll.
    auto app = device::open_unit(sim, sim.clock(), std::nullopt);
    ASSERT_TRUE(app);
    sim.bootloader.enumerates_after = std::chrono::milliseconds(100);
    ASSERT_TRUE(device::hid_transaction(*app->device, 2, 0x51, {}, 900, sim.clock()));
    app->device.reset();
    // Opening the application is logged too. Clearing the log here makes the two enumerations
    // below those of the search alone.
    sim.clear_log();
    auto found = wait_for_bootloader(link());
    ASSERT_TRUE(found) << found.message();
    EXPECT_EQ(sim.count(SimLogEntry::Kind::enumerate), 2);
    EXPECT_EQ(sim.log().back().path, testing::SimHandbrake::kBootloaderPath);

    found->reset();
    sim.faults.enumerate_fails = true;
    EXPECT_EQ(wait_for_bootloader(link()).message(), "HID baslatilamadi: hid_enumerate failed");
    // Listing has to work again before the open fault can show, since an interface is opened only
    // after it was found.
    sim.faults.enumerate_fails = false;
    sim.faults.open_fails = true;
    EXPECT_EQ(wait_for_bootloader(link()).message(), "Bootloader HID acilamadi: Permission denied");
}

}  // namespace
}  // namespace velko::firmware
