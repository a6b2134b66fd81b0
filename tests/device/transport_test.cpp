/*
 * Checks the path of one command to the handbrake: finding and opening a unit, writing, waiting
 * for the matching reply, and trying again on a new handle. A transaction works on one open
 * handle; an exchange adds opening, reopening and the single resend; a device command adds the
 * default timeout and the payload limit. The simulator injects errors, delays and lost replies,
 * and its log shows how often the device was opened and written to. Faults are set after the
 * handle has been opened, because the opening exchange would otherwise use them up. Time is
 * simulated, so long timeouts cost nothing.
 */
#include "sim_fixture.h"

#include <limits>

namespace velko::testing {
namespace {

using device::HidState;
using Kind = SimLogEntry::Kind;
using namespace std::chrono;

TEST(SaturatingDeadline, HoldsAtTheLastInstantInsteadOfWrapping) {
    const MonoTime start = MonoTime{} + hours(1);
    EXPECT_EQ(device::saturating_deadline(start, 0), start);
    EXPECT_EQ(device::saturating_deadline(start, 1500), start + milliseconds(1500));
    // A timeout this large would wrap into the past when added to the start and expire at once, so
    // the sum stops at the last instant.
    EXPECT_EQ(device::saturating_deadline(start, std::numeric_limits<std::uint64_t>::max()), MonoTime::max());
    // The limit holds at the edge too: one millisecond is left and two are asked for.
    EXPECT_EQ(device::saturating_deadline(MonoTime::max() - milliseconds(1), 2), MonoTime::max());
}

// One form in which a reply can reach the host, and whether it should be accepted. The length does
// not count the report id.
struct AcceptCase {
    const char* name;
    bool without_report_id;
    std::size_t reply_length;  // as the host sees it
    int stale_replies;
    bool wrong_report_id;
    bool accepted;
};

class AcceptForms : public SimDeviceTest, public ::testing::WithParamInterface<AcceptCase> {};

// The transaction is called directly, without the resend of an exchange, so a form that is not
// accepted ends in a timeout. A report that starts with the report id may be short. One without it
// is taken only at the full 64 bytes, so 63 are ignored.
TEST_P(AcceptForms, TakesOnlyTheMatchingReport) {
    const AcceptCase& c = GetParam();
    open_handle();
    sim.faults.replies_without_report_id = c.without_report_id;
    sim.faults.stale_replies = c.stale_replies;
    // The stale reply carries another command than the 0x44 being asked, and that is how it is
    // told apart.
    sim.faults.stale_command = 0x01;
    sim.reply_length[0x44] = c.reply_length;
    if (c.wrong_report_id) sim.faults.wrong_report_id[0x44] = 1;
    auto reply = device::hid_transaction(*state.device, 2, 0x44, {}, 200, sim.clock());
    if (!c.accepted) {
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.message(), "HID komutu zaman asimina ugradi 0x44");
        return;
    }
    ASSERT_TRUE(reply.ok()) << reply.message();
    ASSERT_EQ(reply->size(), c.reply_length);
    // The report id has been removed: the reply begins with the command byte, followed by the
    // payload length.
    EXPECT_EQ((*reply)[0], 0x44);
    EXPECT_EQ((*reply)[1], 11);
}

INSTANTIATE_TEST_SUITE_P(Transport, AcceptForms,
                         ::testing::Values(AcceptCase{"with_report_id", false, 64, 0, false, true},
                                           AcceptCase{"with_report_id_short", false, 14, 0, false, true},
                                           AcceptCase{"without_report_id_full", true, 64, 0, false, true},
                                           AcceptCase{"without_report_id_short_is_not_a_reply", true, 63, 0, false, false},
                                           AcceptCase{"stale_reply_of_another_command_skipped", false, 64, 1, false, true},
                                           AcceptCase{"stale_reply_without_report_id_skipped", true, 64, 1, false, true},
                                           AcceptCase{"wrong_report_id_is_not_a_reply", false, 64, 0, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDeviceTest, ReportIdZeroTakesOnlyReportsThatBeginWithTheCommand) {
    open_handle();
    // The device frames its replies with id 2, which a handle kept with id 0 cannot take.
    auto framed = device::hid_transaction(*state.device, 0, 0x10, {}, 100, sim.clock());
    ASSERT_FALSE(framed.ok());
    // Without the id in front, the reply starts with the command byte, and on id 0 even five bytes
    // are enough.
    sim.faults.replies_without_report_id = true;
    sim.reply_length[0x10] = 5;
    auto bare = device::hid_transaction(*state.device, 0, 0x10, {}, 100, sim.clock());
    ASSERT_TRUE(bare.ok()) << bare.message();
    // Command, payload length 3, then the version 1.4.2.
    EXPECT_EQ(*bare, (std::vector<std::uint8_t>{0x10, 3, 1, 4, 2}));
}

TEST_F(SimDeviceTest, DeadlineRunsFromTheEndOfTheWrite) {
    open_handle();
    // Counted from the start of the write, the 90 ms would be over before the first read.
    sim.faults.write_takes = milliseconds(200);  // longer than the whole timeout
    auto reply = device::hid_transaction(*state.device, 2, 0x10, {}, 90, sim.clock());
    EXPECT_TRUE(reply.ok()) << reply.message();
}

// The reading thread runs late: the reply is queued before the deadline, but the read that would
// have taken it comes back empty after it.
struct LateReaderCase {
    // The latency is when the reply is queued, the stall is how late the empty read returns, and
    // the last field says whether a new handle was needed.
    const char* name;
    int latency_ms;
    int stalled_by_ms;
    bool reopened;
};

class LateReader : public SimDeviceTest, public ::testing::WithParamInterface<LateReaderCase> {};

TEST_P(LateReader, AReplyThatArrivedByTheDeadlineIsTaken) {
    const LateReaderCase& c = GetParam();
    open_handle();
    sim.faults.latency = milliseconds(c.latency_ms);
    // Only one read is stalled. In the first row it returns empty at 120 ms, although the reply
    // has been queued since 85 ms; one more look after the deadline finds it.
    sim.faults.stalled_reads = 1;
    sim.faults.stalled_by = milliseconds(c.stalled_by_ms);
    auto lock = state.lock();
    auto reply = device::hid_exchange(lock, 0x01, {}, device::kStatusTimeoutMs);
    ASSERT_TRUE(reply.ok()) << reply.message();
    EXPECT_EQ((*reply)[0], 0x01);
    // A reply found late must not cost a reopen or a second write. A real timeout costs one of
    // each.
    EXPECT_EQ(sim.count(Kind::open), c.reopened ? 1 : 0);
    EXPECT_EQ(sim.commands_written(), c.reopened ? (Cmds{0x01, 0x01}) : Cmds{0x01});
}

INSTANTIATE_TEST_SUITE_P(Transport, LateReader,
                         ::testing::Values(LateReaderCase{"reply_queued_before_the_deadline", 85, 120, false},
                                           LateReaderCase{"reply_queued_at_the_deadline", 90, 95, false},
                                           LateReaderCase{"reply_after_the_deadline_is_a_timeout", 100, 95, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDeviceTest, DrainDiscardsWaitingReportsBeforeTheWrite) {
    open_handle();
    // A late 0x10 reply from before would otherwise answer this 0x10.
    sim.inject_input({2, 0x10, 3, 9, 9, 9});
    auto reply = device::hid_transaction(*state.device, 2, 0x10, {}, 100, sim.clock());
    ASSERT_TRUE(reply.ok());
    // The first version number of the fresh reply is 1; a 9 here would be the old report.
    EXPECT_EQ((*reply)[2], 1);
}

// The faults to inject, then the outcome: the error text, the number of write attempts and opens,
// and whether a handle is kept.
struct RetryCase {
    const char* name;
    bool handle_open;
    int write_errors, read_errors, drop_replies;
    std::uint64_t timeout_ms;
    const char* error;  // nullptr: success
    int writes, opens;  // attempts seen by the device
    bool handle_after;
};

class RetryAndReopen : public SimDeviceTest, public ::testing::WithParamInterface<RetryCase> {
protected:
    void arm(const RetryCase& c) {
        // Opening comes before the faults are set, since this exchange must succeed and would
        // consume them.
        if (c.handle_open) open_handle();
        sim.faults.write_errors = c.write_errors;
        sim.faults.read_errors = c.read_errors;
        sim.faults.drop_replies = c.drop_replies;
    }
};

// A handle that was already open may have gone stale, so its failure earns one new handle and one
// resend. A handle opened by this very call has no such excuse and gets a single attempt.
TEST_P(RetryAndReopen, SendsAtMostOnceMorePerNewHandle) {
    const RetryCase& c = GetParam();
    arm(c);
    auto lock = state.lock();
    auto reply = device::hid_exchange(lock, 0x49, {}, c.timeout_ms);
    if (c.error == nullptr) {
        EXPECT_TRUE(reply.ok()) << reply.message();
    } else {
        // The placeholder text stands in for a success, so the message is not asked of a reply
        // that has none.
        EXPECT_EQ(reply.ok() ? std::string("success") : reply.message(), c.error);
    }
    // Failed writes are counted too, because they are attempts on a handle even though the device
    // never saw them.
    EXPECT_EQ(sim.count(Kind::write) + sim.count(Kind::write_failed), c.writes);
    EXPECT_EQ(sim.count(Kind::open), c.opens);
    EXPECT_EQ(static_cast<bool>(state.device), c.handle_after);
    if (c.handle_after) {
        EXPECT_EQ(state.report_id, 2);
    }
}

// With two lost replies the first write times out, a handle is opened, the second write times out,
// and that handle is closed: two writes, one open, none kept. Without a handle at the start, one
// lost reply already ends the exchange after one write and one open.
INSTANTIATE_TEST_SUITE_P(
    Transport, RetryAndReopen,
    ::testing::Values(
        RetryCase{"first_exchange_opens", false, 0, 0, 0, 90, nullptr, 1, 1, true},
        RetryCase{"lost_reply_reopens_and_resends", true, 0, 0, 1, 90, nullptr, 2, 1, true},
        RetryCase{"write_error_reopens", true, 1, 0, 0, 90, nullptr, 2, 1, true},
        RetryCase{"read_error_reopens", true, 0, 1, 0, 90, nullptr, 2, 1, true},
        RetryCase{"two_lost_replies_fail_with_the_last_text", true, 0, 0, 2, 90,
                  "HID komutu zaman asimina ugradi 0x49", 2, 1, false},
        RetryCase{"two_write_errors", true, 2, 0, 0, 90, "HID komutu yazilamadi 0x49: Broken pipe", 2, 1, false},
        RetryCase{"read_errors_on_both_handles", true, 0, 2, 0, 90,
                  "HID cevabi okunamadi 0x49: Input/output error", 2, 1, false},
        RetryCase{"without_handle_sends_once", false, 0, 0, 1, 90, "HID komutu zaman asimina ugradi 0x49", 1, 1, false},
        // With no time to wait, the one read at the deadline still takes a reply that is already there.
        RetryCase{"timeout_zero_takes_a_reply_already_there", true, 0, 0, 0, 0, nullptr, 1, 0, true},
        RetryCase{"timeout_zero_with_handle_sends_twice", true, 0, 0, 2, 0, "HID komutu zaman asimina ugradi 0x49", 2,
                  1, false},
        RetryCase{"timeout_zero_without_handle", false, 0, 0, 1, 0, "HID komutu zaman asimina ugradi 0x49", 1, 1,
                  false},
        RetryCase{"huge_timeout_still_answers", true, 0, 0, 0, std::numeric_limits<std::uint64_t>::max(), nullptr, 1,
                  0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A command the device acts on even when its reply is lost goes out once; only a write that failed,
// which the device never saw, is made again on a new handle.
TEST_P(RetryAndReopen, SendOnceWritesAtMostOnce) {
    // The rows are shared with the test above, but their error, writes and opens columns describe
    // the resending exchange and are not used here.
    const RetryCase& c = GetParam();
    arm(c);
    auto lock = state.lock();
    const auto sent = device::hid_exchange_once(lock, 0x49, {}, c.timeout_ms);
    // The written flag has to agree with what the device received, as the caller decides by it
    // whether the command may have taken effect.
    EXPECT_EQ(sim.count(Kind::write), sent.written ? 1 : 0);
    // An open handle allows two attempts, a missing one allows one. With two write errors on an
    // open handle both attempts fail and nothing is written; with one error the second attempt
    // goes through.
    EXPECT_EQ(sim.count(Kind::write_failed), std::min(c.write_errors, c.handle_open ? 2 : 1));
    if (sent.reply) {
        EXPECT_TRUE(state.device);
    }
    if (c.drop_replies > 0 || c.read_errors > 0) {
        EXPECT_FALSE(sent.reply);
        // A lost reply is reported as written without a reply, and not sent again.
        EXPECT_TRUE(sent.written);
    }
}

TEST_F(SimDeviceTest, HandleKeptWithReportIdZeroGetsOneMoreTryWithTwo) {
    open_handle();
    // The handle itself is good and only the remembered id is changed, so the first write goes out
    // under an id whose reply cannot match.
    state.report_id = 0;
    auto lock = state.lock();
    auto reply = device::hid_exchange(lock, 0x49, {}, 60);
    ASSERT_TRUE(reply.ok()) << reply.message();
    EXPECT_EQ(state.report_id, 2);
    // The second try uses the same handle; reopening is not needed to change the id.
    EXPECT_EQ(sim.count(Kind::open), 0);
    const auto log = sim.log();
    std::vector<std::uint8_t> ids;
    for (const auto& e : log)
        if (e.kind == Kind::write) ids.push_back(e.report_id);
    EXPECT_EQ(ids, (std::vector<std::uint8_t>{0, 2}));
}

// An absent timeout stands for the default, and the last field says whether the late reply should
// still arrive in time.
struct TimeoutCase {
    const char* name;
    std::optional<std::uint64_t> timeout_ms;
    int late_by_ms;
    bool answered;
};

class CommandTimeouts : public SimDeviceTest, public ::testing::WithParamInterface<TimeoutCase> {};

// The default is bracketed from both sides: a reply 700 ms late is still taken, one 900 ms late is
// not. The largest possible timeout has to wait out 5000 ms, which it could not do if the deadline
// wrapped.
TEST_P(CommandTimeouts, DefaultIs800Milliseconds) {
    const TimeoutCase& c = GetParam();
    open_handle();
    sim.faults.late_replies = 2;  // the resend on the new handle is late as well
    sim.faults.late_by = milliseconds(c.late_by_ms);
    auto reply = device::run_device_command(state, 0x49, {}, c.timeout_ms, 0);
    EXPECT_EQ(reply.ok(), c.answered) << (reply.ok() ? "" : reply.message());
}

INSTANTIATE_TEST_SUITE_P(Transport, CommandTimeouts,
                         ::testing::Values(TimeoutCase{"missing_waits_past_700", std::nullopt, 700, true},
                                           TimeoutCase{"missing_gives_up_before_900", std::nullopt, 900, false},
                                           TimeoutCase{"given_100_gives_up", 100, 300, false},
                                           TimeoutCase{"huge", std::numeric_limits<std::uint64_t>::max(), 5000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The command byte and 63 payload bytes fill a 64-byte report, so one more byte has no room.
TEST_F(SimDeviceTest, PayloadOf63IsSentWholeAnd64IsRefusedUnsent) {
    std::vector<std::uint8_t> payload(63);
    // The values run from 1 to 63, so a dropped, shifted or zeroed byte would show in the
    // comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_TRUE(device::run_device_command(state, 0x49, payload, std::nullopt, 0).ok());
    // The log is copied, so the iterator found in it stays valid.
    auto log = sim.log();
    auto write = std::find_if(log.begin(), log.end(), [](const auto& e) { return e.kind == Kind::write; });
    ASSERT_NE(write, log.end());
    EXPECT_EQ(write->payload, payload);

    sim.clear_log();
    payload.push_back(64);
    auto refused = device::run_device_command(state, 0x49, payload, std::nullopt, 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "HID komut paketi cok uzun.");
    // The length is checked before anything reaches the device, so not even a failed attempt is
    // logged.
    EXPECT_TRUE(sim.log().empty());
}

TEST_F(SimDeviceTest, AnyCommandBytePassesThrough) {
    auto reply = device::run_device_command(state, 0xFF, {}, std::nullopt, 0);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ((*reply)[0], 0xFF);
    // A command outside the identity group causes no follow-up reads.
    EXPECT_EQ(sim.commands_written(), Cmds{0xFF});
}

TEST_F(SimDeviceTest, RawIdentityCommandRenewsTheCacheUnderTheSameLock) {
    sim.identity.serial = "ZHB2C7-999999";
    auto reply = device::run_device_command(state, 0x11, {}, std::nullopt, 0);
    ASSERT_TRUE(reply.ok());
    // The first 0x11 is the raw command, the other three are the refresh it sets off. The cached
    // serial therefore cannot lag behind a reply the caller has just seen.
    EXPECT_EQ(sim.commands_written(), (Cmds{0x11, 0x10, 0x11, 0x12}));
    EXPECT_EQ(state.serial, "ZHB2C7-999999");
    EXPECT_TRUE(state.info_read_at);
}

// Which collections the system lists, whether opening fails, and which path should be opened in
// how many attempts.
struct CollectionCase {
    const char* name;
    SimCollections collections;
    bool open_fails;
    const char* opened_path;  // nullptr: no open succeeds
    const char* error;
    int open_attempts;
};

class CollectionChoice : public SimDeviceTest, public ::testing::WithParamInterface<CollectionCase> {};

TEST_P(CollectionChoice, VendorCollectionFirstGamePadOnlyWhenUnlisted) {
    const CollectionCase& c = GetParam();
    sim.collections = c.collections;
    sim.faults.open_fails = c.open_fails;
    auto opened = device::open_unit(sim, sim.clock(), std::nullopt);
    // Failed opens count as well, so a hidden second attempt on the other collection would be
    // noticed.
    EXPECT_EQ(sim.count(Kind::open) + sim.count(Kind::open_failed), c.open_attempts);
    if (c.opened_path == nullptr) {
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.message(), c.error);
        return;
    }
    ASSERT_TRUE(opened.ok()) << opened.message();
    EXPECT_EQ(opened->report_id, 2);
    // The open is the last thing logged, so its entry carries the chosen path.
    EXPECT_EQ(sim.log().back().path, c.opened_path);
}

// The game pad is a fallback for a vendor collection that is not listed, not for one that is
// listed but cannot be opened. That is why the last row stops after one attempt and reports the
// open error.
INSTANTIATE_TEST_SUITE_P(
    Transport, CollectionChoice,
    ::testing::Values(
        CollectionCase{"both_listed_takes_vendor", SimCollections::vendor_and_game_pad, false,
                       SimHandbrake::kVendorPath, nullptr, 1},
        CollectionCase{"game_pad_only", SimCollections::game_pad_only, false, SimHandbrake::kGamePadPath, nullptr, 1},
        CollectionCase{"vendor_open_fails_game_pad_not_tried", SimCollections::vendor_and_game_pad, true, nullptr,
                       "Zarn HID acilamadi: Permission denied", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDeviceTest, EnumerationFailureAndEmptyEnumeration) {
    sim.faults.enumerate_fails = true;
    auto failed = device::open_unit(sim, sim.clock(), std::nullopt);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), "HID baslatilamadi: hid_enumerate failed");
    // Cleared so that the second half tests an enumeration that works and finds nothing, which has
    // a text of its own.
    sim.faults.enumerate_fails = false;
    sim.unplug();
    auto none = device::open_unit(sim, sim.clock(), std::nullopt);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.message(), "Velko Zarn Handbrake bulunamadi.");
}

TEST_F(SimDeviceTest, UnplugClosesTheHandleAndReplugOpensAgainWithSavedSettings) {
    // Sets the filter to 3 with the bytes 0x0C 0xCD, and the next command saves that. The third
    // changes the live settings to filter 1 without saving, so the values read after the replug
    // tell saved from live.
    ASSERT_TRUE(device::run_device_command(state, 0x04, std::vector<std::uint8_t>{3, 0x0C, 0xCD}, std::nullopt, 0).ok());
    ASSERT_TRUE(device::run_device_command(state, 0x08, {}, std::nullopt, 0).ok());
    ASSERT_TRUE(device::run_device_command(state, 0x04, std::vector<std::uint8_t>{1, 0x00, 0x10}, std::nullopt, 0).ok());
    sim.unplug();
    sim.clear_log();

    auto lost = device::run_device_command(state, 0x44, {}, std::nullopt, 0);
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.message(), "Velko Zarn Handbrake bulunamadi.");
    EXPECT_FALSE(state.device);
    // The old handle is still open at first, so one write fails on it; the search for a new one
    // then finds nothing.
    EXPECT_EQ(sim.count(Kind::write_failed), 1);
    EXPECT_EQ(sim.count(Kind::enumerate), 1);

    sim.plug();
    auto calibration = device::run_device_command(state, 0x44, {}, std::nullopt, 0);
    ASSERT_TRUE(calibration.ok()) << calibration.message();
    EXPECT_EQ((*calibration)[10], 3);  // filter as saved, not the unsaved 1
    EXPECT_EQ((*calibration)[8], 0x0C);
    EXPECT_EQ((*calibration)[9], 0xCD);
}

// A handbrake left in its bootloader (a program that ended mid-install) is restarted into its
// application by the next lookup, once, unless an install owns the bootloader.
class StrandedBootloader : public SimDeviceTest {
protected:
    // Command 0x51 sends the device to its bootloader, which takes simulated time to come up. The
    // handle is dropped so that the next call has to look the device up again, and the cleared log
    // lets each test count from zero. The lock ends with this function, before the test body runs.
    void SetUp() override {
        auto lock = state.lock();
        ASSERT_TRUE(device::hid_exchange(lock, 0x51, {}, 500).ok());
        state.device.reset();
        advance_to(sim.clock().now() + seconds(2));
        ASSERT_TRUE(sim.in_bootloader());
        sim.clear_log();
    }
    // Counts attempts to send the restart command 0xA5, including failed ones, so a second try
    // cannot go unnoticed.
    int restarts_sent() const {
        int n = 0;
        for (const SimLogEntry& e : sim.log())
            if ((e.kind == Kind::write || e.kind == Kind::write_failed) && e.command == 0xA5) ++n;
        return n;
    }
};

TEST_F(StrandedBootloader, StatusReadRestartsTheApplicationOnceAndConnects) {
    const auto status = device::zarn_read_status(state);
    EXPECT_TRUE(status.connected) << status.error.value_or("");
    EXPECT_FALSE(sim.in_bootloader());
    EXPECT_EQ(restarts_sent(), 1);
    EXPECT_EQ(status.firmware_version, "v1.4.2");
    // The mark is gone once the application answers, so it does not linger as a sign of a stranded
    // device.
    EXPECT_FALSE(state.found_in_bootloader);
}

TEST_F(StrandedBootloader, ABootloaderThatStaysIsNamedAndNotRestartedAgain) {
    sim.faults.write_errors = 1;  // the restart never reaches it
    // Several polls are needed to show that the restart is tried on the first and not repeated on
    // the later ones.
    for (int poll = 0; poll < 3; ++poll) {
        const auto status = device::zarn_read_status(state);
        EXPECT_FALSE(status.connected);
        EXPECT_EQ(status.error, "Velko Zarn Handbrake bootloader modunda; uygulamasi baslamadi.");
    }
    EXPECT_EQ(restarts_sent(), 1);
    EXPECT_TRUE(sim.in_bootloader());
    // The mark stays set while the device remains in its bootloader.
    EXPECT_TRUE(state.found_in_bootloader);
}

TEST_F(StrandedBootloader, AnInstallThatOwnsTheBootloaderKeepsIt) {
    // Restarting now would pull the device out from under the running install, so the lookup
    // reports the bootloader and leaves it alone.
    state.bootloader_owned = true;
    auto reply = device::run_device_command(state, 0x01, {}, std::nullopt, 0);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.message(), "Velko Zarn Handbrake bootloader modunda; uygulamasi baslamadi.");
    EXPECT_EQ(restarts_sent(), 0);
    EXPECT_TRUE(sim.in_bootloader());
}

}  // namespace
}  // namespace velko::testing
