/*
 * Checks how a device read and a signed release become one firmware answer, from the version label
 * and the JSON text up to check_firmware_update against the simulated handbrake and the local
 * maker service. The check refreshes the cache in hid, refuses a bad slot or version before any
 * request, and otherwise asks the service. Tests steer it through the simulator's replies, the
 * cached values and the served document, which must be signed again after an edit unless a bad
 * signature is the point. These settings last until a test undoes them.
 */
#include "firmware/firmware_check_command.h"

#include "firmware_fixtures.h"
#include "support/maker_service.h"
#include "support/sim_handbrake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velko::firmware {

// GoogleTest finds this through the argument's type, so it has to stand in that type's namespace
// and not in the unnamed one below. A failed comparison then shows the record as JSON.
void PrintTo(const FirmwareCheckResponse& response, std::ostream* out) {
    *out << write_firmware_check_response(response);
}

namespace {

using testing::MakerService;
using testing::Reply;
using testing::set_member;

const std::string kPath(kFirmwareReleasePath);
constexpr const char* kQueryFor140 =
    "productCode=KVRD2C7&hardwareRevision=0x0100&flashLayout=cbt6-commercial-v1&currentVersion=1.4.0&channel=stable";

TEST(FirmwareVersionLabel, TrimsAndPrefixesOnlyWithoutALowercaseV) {
    // Trimming comes first and covers Unicode spaces such as U+00A0, U+2003 and U+3000. Then a v
    // is put in front unless the text already begins with a lowercase one, so "V1.2.0" becomes
    // "vV1.2.0", while nothing left after trimming becomes "v0.0.0".
    const std::pair<const char*, const char*> cases[] = {
        {"1.4.0", "v1.4.0"},          {"v1.4.0", "v1.4.0"},     {" \t v1.4.0\u00a0\u3000", "v1.4.0"},
        {"", "v0.0.0"},               {" \n\u2003 ", "v0.0.0"}, {"V1.2.0", "vV1.2.0"},
        {"vv1.2.0", "vv1.2.0"},       {"1.4.0 beta", "v1.4.0 beta"},
    };
    for (const auto& [text, label] : cases) EXPECT_EQ(firmware_version_label(text), label) << '"' << text << '"';
}

TEST(FirmwareCheckResponseText, EveryKeyInOrderWithNullsAndANumericSlot) {
    FirmwareCheckResponse response;
    response.productCode = "KVRD2C7";
    response.currentVersion = "v1.4.0";
    response.channel = "stable";
    response.activeSlot = 2;
    response.status = "Firmware güncel.";
    // Fields never set above are still written, as false or null, so a reader of the answer finds
    // every key whatever the outcome.
    EXPECT_EQ(write_firmware_check_response(response),
              R"({"ok":false,"updateAvailable":false,"productCode":"KVRD2C7","currentVersion":"v1.4.0",)"
              R"("latestVersion":null,"minVersion":null,"channel":"stable","packageUrl":null,"sha256":null,)"
              R"("releaseNotes":null,"activeSlot":2,"status":"Firmware güncel.","error":null})");
}

class FirmwareUpdateCheck : public ::testing::Test {
protected:
    void SetUp() override { sim.identity.firmware[2] = 0; }  // 1.4.0, which the fixture release supports

    FirmwareServiceSettings settings() { return testing::local_service_settings(service, keys); }
    FirmwareCheckResponse check() { return check_firmware_update(hid, 0, settings()); }
    void serve(const json::Value& document) { service.on(kPath, Reply::text(json::to_compact(document))); }
    static json::Value release() { return testing::firmware_release_for_host(MakerService::kDomain); }
    // The complete answer when there is nothing to offer. The optional fields stay unset, so
    // comparing with it also proves that no version, package or error slipped into the response.
    static FirmwareCheckResponse up_to_date(std::string current, std::uint8_t slot) {
        FirmwareCheckResponse r;
        r.ok = true;
        r.productCode = "KVRD2C7";
        r.currentVersion = std::move(current);
        r.channel = "stable";
        r.activeSlot = slot;
        r.status = "Firmware güncel.";
        return r;
    }

    testing::SimHandbrake sim;
    device::HidState hid{sim, sim.clock()};
    MakerService service;
    testing::KeyTexts keys = testing::release_keys();
};

TEST_F(FirmwareUpdateCheck, OfferCarriesThePassiveSlotsPackage) {
    serve(release());
    struct Case {
        std::uint8_t active;
        const char* url;
        char digit;
    };
    // The package offered is for the slot that is not running: slot 1 active gives slot_b.zip,
    // slot 2 gives slot_a.zip. The two digests differ only in their last digit, which shows that
    // URL and digest were taken from the same package.
    for (const Case& c : {Case{1, "https://cdn.velko.test/fw/slot_b.zip", 'b'},
                          Case{2, "https://cdn.velko.test/fw/slot_a.zip", 'a'}}) {
        sim.slots.active_slot = c.active;
        const FirmwareCheckResponse r = check();
        EXPECT_EQ(write_firmware_check_response(r),
                  R"({"ok":true,"updateAvailable":true,"productCode":"KVRD2C7","currentVersion":"v1.4.0",)"
                  R"("latestVersion":"v1.5.0","minVersion":null,"channel":"stable","packageUrl":")" +
                      std::string(c.url) + R"(","sha256":")" + std::string(63, '0') + c.digit +
                      R"(","releaseNotes":"Filtre gecikmesi azaltıldı","activeSlot":)" + std::to_string(c.active) +
                      R"(,"status":"İmzalı firmware güncellemesi mevcut.","error":null})");
    }
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, kQueryFor140);
}

TEST_F(FirmwareUpdateCheck, ReadsTheDeviceAfreshEvenWithAFreshCache) {
    service.on(kPath, Reply::text("", 204));
    // The cache holds another version and was read at this very moment of virtual time. A check
    // that relied on a recent cache would answer v1.3.0 and send none of the commands listed
    // below.
    hid.firmware_version = "v1.3.0";
    hid.info_read_at = sim.clock().now();
    EXPECT_EQ(check(), up_to_date("v1.4.0", 1));
    EXPECT_EQ(sim.commands_written(), (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x50}));
}

TEST_F(FirmwareUpdateCheck, NoTrustedSlotReportIsRefusedWithoutTheNetwork) {
    struct Case {
        const char* name;
        std::optional<std::size_t> slot_reply_length;
        std::uint8_t reported;
        std::uint8_t expected;
    };
    // The short reply comes from a device whose slot is 1, but at 9 bytes it is not believed and
    // counts as slot 0. Values other than 1 and 2 are refused too, yet passed on as reported, so
    // 255 appears in the response as 255.
    for (const Case& c : {Case{"short report", 9, 1, 0}, Case{"slot 0", std::nullopt, 0, 0},
                          Case{"slot 3", std::nullopt, 3, 3}, Case{"slot 255", std::nullopt, 255, 255}}) {
        // The length set for the short case has to be erased again, or the later cases would be
        // refused for their length and not for their slot number.
        if (c.slot_reply_length) sim.reply_length[0x50] = *c.slot_reply_length;
        else sim.reply_length.erase(0x50);
        sim.slots.active_slot = c.reported;
        const FirmwareCheckResponse r = check();
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(r.updateAvailable) << c.name;
        EXPECT_EQ(r.activeSlot, c.expected) << c.name;
        EXPECT_EQ(r.status, "Firmware güncellemesi güvenlik nedeniyle engellendi.") << c.name;
        EXPECT_EQ(r.error, "Cihaz güvenilir aktif slot bilgisi bildirmedi.") << c.name;
    }
    // The last slot read was 255. The 0 expected now shows that an absent device does not leave an
    // earlier report standing.
    sim.unplug();
    const FirmwareCheckResponse unplugged = check();
    EXPECT_EQ(unplugged.activeSlot, 0);
    EXPECT_EQ(unplugged.error, "Cihaz güvenilir aktif slot bilgisi bildirmedi.");
    // Covers the whole test: neither the four slot reports nor the unplugged device led to a
    // request.
    EXPECT_TRUE(service.requests().empty());
}

// The 0x10 reply is cut so the refresh keeps whatever the cache held.
TEST_F(FirmwareUpdateCheck, CachedVersionTextDecidesWhatIsQueried) {
    service.on(kPath, Reply::text("", 204));
    sim.reply_length[0x10] = 4;
    struct Case {
        std::optional<std::string> cached;
        const char* label;
        const char* queried;  // nullptr: refused before the network
    };
    // The label keeps odd spellings, but the query needs a semantic version. "vv1.2.0" loses both
    // letters and is asked as 1.2.0, and the plus sign of "+b5" travels as %2B because a bare plus
    // in a query can be read as a space. An uppercase V or a missing third number is refused, and
    // with nothing cached 0.0.0 is asked.
    for (const Case& c : {Case{std::nullopt, "v0.0.0", "0.0.0"}, Case{"vv1.2.0", "vv1.2.0", "1.2.0"},
                          Case{" 2.0.0-rc.1+b5 ", "v2.0.0-rc.1+b5", "2.0.0-rc.1%2Bb5"},
                          Case{"V1.2.0", "vV1.2.0", nullptr}, Case{"v1.2", "v1.2", nullptr}}) {
        // Requests are cleared in each round, so the count below belongs to this cached text
        // alone.
        service.clear_requests();
        hid.firmware_version = c.cached;
        const FirmwareCheckResponse r = check();
        EXPECT_EQ(r.currentVersion, c.label);
        const auto requests = service.requests();
        if (c.queried == nullptr) {
            EXPECT_FALSE(r.ok) << c.label;
            EXPECT_EQ(r.status, "Firmware güncellemesi güvenlik nedeniyle engellendi.");
            EXPECT_EQ(r.error, "Cihaz firmware sürümü semver değil.");
            EXPECT_TRUE(requests.empty()) << c.label;
            continue;
        }
        EXPECT_EQ(r, up_to_date(c.label, 1));
        ASSERT_EQ(requests.size(), 1u) << c.label;
        EXPECT_NE(requests[0].query.find(std::string("&currentVersion=") + c.queried + "&"), std::string::npos)
            << requests[0].query;
    }
}

TEST_F(FirmwareUpdateCheck, FailedReleaseCheckShowsItsTextUnchanged) {
    service.on(kPath, Reply::text("down", 500));
    FirmwareCheckResponse r = check();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, "İmzalı firmware release doğrulanamadı.");
    EXPECT_EQ(r.error, "Firmware v2 endpoint HTTP 500");
    EXPECT_EQ(r.packageUrl, std::nullopt);

    json::Value tampered = release();
    // The document is changed after it was signed and not signed again, so the check has to stop
    // at the envelope's signature.
    set_member(tampered, "payload.releaseNotes", "değişti");
    serve(tampered);
    EXPECT_EQ(check().error, "firmware release zarfı imzası doğrulanamadı");
}

TEST_F(FirmwareUpdateCheck, OutsideTheRolloutLooksLikeNoNewerRelease) {
    // Without a cached unique id or serial even a full rollout stays closed.
    serve(release());
    // The cut reply leaves neither identity to place the device by. The answer equals the one for
    // an up-to-date device, so nothing in it tells that a release was held back.
    sim.reply_length[0x11] = 20;
    EXPECT_EQ(check(), up_to_date("v1.4.0", 1));
    EXPECT_EQ(hid.uid, std::nullopt);

    sim.reply_length.erase(0x11);
    json::Value closed = release();
    // The identity can be read again here, so it is the 0 percent that closes the rollout. The new
    // signature keeps the check from failing earlier for another reason.
    set_member(closed, "payload.rolloutPercent", 0);
    testing::sign_release(closed);
    serve(closed);
    EXPECT_EQ(check(), up_to_date("v1.4.0", 1));
}

TEST_F(FirmwareUpdateCheck, RolloutBucketComesFromTheUniqueIdBeforeTheSerial) {
    // Find a percent at which the unique id is inside and the serial outside, or the other way round.
    const std::string uid = sim.identity.uid, serial = sim.identity.serial;
    json::Value document = release();
    const std::string release_id = document.find("payload")->find("releaseId")->as_string();
    // At a percent where both identities give the same result, the test could not tell which one
    // was used. The loop stops at the first percent that separates them; reaching 100 means none
    // was found, and the assertion ends the test.
    int percent = 1;
    while (percent < 100 && in_firmware_rollout(uid, release_id, static_cast<std::uint8_t>(percent)) ==
                                in_firmware_rollout(serial, release_id, static_cast<std::uint8_t>(percent)))
        ++percent;
    ASSERT_LT(percent, 100) << "the fixture identities share a bucket";
    set_member(document, "payload.rolloutPercent", percent);
    testing::sign_release(document);
    serve(document);
    EXPECT_EQ(check().updateAvailable, in_firmware_rollout(uid, release_id, static_cast<std::uint8_t>(percent)));
    sim.identity.uid = std::string(24, ' ');  // a blank unique id is never cached
    // The first check left the real unique id in the cache, and a blank one does not replace it.
    // Without this reset the second check would still decide by the old id. As the percent
    // separates the two identities, the second result must be the opposite of the first.
    hid.uid.reset();
    EXPECT_EQ(check().updateAvailable, in_firmware_rollout(serial, release_id, static_cast<std::uint8_t>(percent)));
}

TEST_F(FirmwareUpdateCheck, DeviceLockIsFreeWhileTheServiceAnswers) {
    std::atomic<bool> lock_was_free{false};
    service.on(kPath, [&](const testing::RecordedRequest&) {
        // The handler runs while the check waits for its reply. A plain lock would wait for a
        // mutex the check might hold and so block the very answer it needs; trying the lock only
        // reports whether it was free.
        std::unique_lock lock(hid.mutex, std::try_to_lock);
        lock_was_free = lock.owns_lock();
        return Reply::text("", 204);
    });
    EXPECT_TRUE(check().ok);
    EXPECT_TRUE(lock_was_free);
}

// Real time with slow replies, so two unserialised checks would interleave their device reads.
TEST(FirmwareUpdateChecks, TwoStartedTogetherReadTheDeviceInTurn) {
    testing::SimHandbrake sim(testing::SimClock::Mode::real_time);
    sim.faults.latency = std::chrono::milliseconds(15);
    device::HidState hid{sim, sim.clock()};
    MakerService service;
    service.on(kPath, Reply::text("", 204));
    // No release keys are set, because a 204 brings no document whose signature would need them.
    FirmwareServiceSettings settings;
    settings.maker_host = MakerService::kDomain;
    settings.network = service.network();
    FirmwareCheckResponse first, second;
    std::thread other([&] { first = check_firmware_update(hid, 0, settings); });
    second = check_firmware_update(hid, 0, settings);
    // `first` is written by the other thread, so it may be read only after the join.
    other.join();
    EXPECT_EQ(first.status, "Firmware güncel.");
    EXPECT_EQ(second.status, "Firmware güncel.");
    // Each check sends the same four commands. Two full runs one after the other show that the
    // reads took turns; overlapping checks could give 0x10, 0x10, 0x11 and so on.
    EXPECT_EQ(sim.commands_written(), (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x50, 0x10, 0x11, 0x12, 0x50}));
}

}  // namespace
}  // namespace velko::firmware
