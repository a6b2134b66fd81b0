/*
 * Runs check_firmware_release against a local maker service and compares the release, the empty
 * result or the error it gives. The fixture holds the service and the key texts; a test registers
 * replies for kPath, then calls check(), which makes the request. local_release() supplies a
 * signed document that passes, and tests bend it, signing again when the signature must still
 * hold. The last tests call the redirect, rollout and passive slot functions directly, without the
 * service.
 */
#include "firmware/firmware.h"
#include "firmware/release_checks.h"
#include "firmware_fixtures.h"

#include "core/sha256.h"
#include "support/maker_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velko::firmware {
namespace {

using testing::firmware_release_document;
using testing::MakerService;
using testing::Reply;
using testing::remove_member;
using testing::set_member;
using ::testing::StartsWith;

const std::string kPath(kFirmwareReleasePath);

// A signed release whose package URLs are on the local service's domain.
json::Value local_release(std::string_view version = "1.5.0") {
    // Version and URLs lie inside the signed payload, so signing comes last; a caller's later
    // payload edit breaks the signature until the document is signed again.
    json::Value document = firmware_release_document();
    set_member(document, "payload.version", version);
    for (const char* slot : {"slot_a", "slot_b"})
        set_member(document, std::string("payload.artifacts.") + slot + ".packageUrl",
                   "https://cdn." + std::string(MakerService::kDomain) + "/fw/" + slot + ".zip");
    testing::sign_release(document);
    return document;
}

class FirmwareReleaseCheck : public ::testing::Test {
protected:
    // Built anew for each check(), so a test that alters keys sees the change on its next call.
    FirmwareServiceSettings settings() { return testing::local_service_settings(service, keys); }
    Result<std::optional<FirmwareReleaseEnvelope>> check(std::string_view device = "1.4.0") {
        return check_firmware_release(parse_semver(device).value(), settings());
    }
    static void expect_error(const Result<std::optional<FirmwareReleaseEnvelope>>& result, std::string_view message) {
        ASSERT_FALSE(result) << "a release was reported";
        EXPECT_EQ(result.message(), message);
    }

    MakerService service;
    testing::KeyTexts keys = testing::release_keys();
};

TEST_F(FirmwareReleaseCheck, VerifiedReleaseAndTheRequestThatFoundIt) {
    json::Value document = local_release();
    // The installed version carries build metadata, which counts when the list is searched, so the
    // list has to name 1.4.0+b7 in full.
    set_member(document, "payload.supportedFromVersions", json::Value::array({"1.4.0+b7"}));
    testing::sign_release(document);
    service.on(kPath, Reply::text(json::to_compact(document)));
    auto result = check("1.4.0+b7");
    ASSERT_TRUE(result) << result.message();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->payload.version, "1.5.0");

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query,
              "productCode=KVRD2C7&hardwareRevision=0x0100&flashLayout=cbt6-commercial-v1&currentVersion=1.4.0%2Bb7"
              "&channel=stable");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[0].header("User-Agent"), "Velko Helmdeck/1.2.25 signed-firmware-updater");
}

TEST_F(FirmwareReleaseCheck, NoContentIsNoReleaseEvenWithABody) {
    Reply reply = Reply::text("{\"schemaVersion\":1}", 204);
    service.on(kPath, reply);
    auto result = check();
    ASSERT_TRUE(result) << result.message();
    EXPECT_FALSE(result->has_value());
}

TEST_F(FirmwareReleaseCheck, ReleaseNotNewerThanTheDeviceIsNoRelease) {
    // An equal or older release gives a success holding an empty optional, so callers must test
    // both layers before reading an envelope.
    for (const char* device : {"1.5.0", "1.6.0"}) {
        service.on(kPath, Reply::text(json::to_compact(local_release("1.5.0"))));
        auto result = check(device);
        ASSERT_TRUE(result) << device << ": " << result.message();
        EXPECT_FALSE(result->has_value()) << device;
    }
    // A prerelease sorts before its final version, so 1.5.0-beta.1 is offered 1.5.0. The list is
    // removed so that version order alone decides, and that payload change calls for a new
    // signature.
    json::Value document = local_release();
    remove_member(document, "payload.supportedFromVersions");
    testing::sign_release(document);
    service.on(kPath, Reply::text(json::to_compact(document)));
    auto beta = check("1.5.0-beta.1");
    ASSERT_TRUE(beta) << beta.message();
    EXPECT_TRUE(beta->has_value());
}

TEST_F(FirmwareReleaseCheck, FaultsOfTheDocumentPassThrough) {
    service.on(kPath, Reply::text(""));
    auto empty = check();
    ASSERT_FALSE(empty);
    EXPECT_THAT(empty.message(), StartsWith("Firmware release zarfı geçersiz: EOF while parsing a value at line 1"));

    json::Value foreign = local_release();
    set_member(foreign, "payload.artifacts.slot_a.packageUrl", "https://downloads.example.org/fw.zip");
    // Signing again leaves the foreign host as the only fault. The tampered document below is not
    // signed after its edit, so there the signature is what fails.
    testing::sign_release(foreign);
    service.on(kPath, Reply::text(json::to_compact(foreign)));
    expect_error(check(), "firmware URL izinli Velko HTTPS alanında değil");

    json::Value tampered = local_release();
    set_member(tampered, "payload.releaseNotes", "değişti");
    service.on(kPath, Reply::text(json::to_compact(tampered)));
    expect_error(check(), "firmware release zarfı imzası doğrulanamadı");

    service.on(kPath, Reply::text(json::to_compact(local_release())));
    expect_error(check("1.3.5"), "kurulu firmware bu release için desteklenen geçiş listesinde değil");

    keys.successorKeyIds.reset();
    expect_error(check(), "firmware release successor key ids derlemeye eklenmemiş");
}

TEST_F(FirmwareReleaseCheck, StatusOutsideSuccessIsReportedWithItsCode) {
    service.on(kPath, Reply::text("down", 500));
    expect_error(check(), "Firmware v2 endpoint HTTP 500");
    service.on(kPath, Reply::text("{}", 404));
    expect_error(check(), "Firmware v2 endpoint HTTP 404");
    // Two faults at once, a failing status and a declared length one byte over the limit: the
    // status is reported, so it is looked at before the size.
    Reply huge = Reply::text("x", 503);
    huge.declared_length = kFirmwareReleaseBodyLimit + 1;
    service.on(kPath, huge);
    expect_error(check(), "Firmware v2 endpoint HTTP 503");
}

TEST_F(FirmwareReleaseCheck, TwoRedirectsInTheDomainAreFollowed) {
    service.on(kPath, Reply::redirect(service.url("/hop1", "api.velko.test")));
    service.on("/hop1", Reply::redirect(service.url("/final")));
    service.on("/final", Reply::text(json::to_compact(local_release())));
    auto result = check();
    ASSERT_TRUE(result) << result.message();
    EXPECT_TRUE(result->has_value());
}

TEST_F(FirmwareReleaseCheck, StoppedRedirectIsAnsweredWithItsStatus) {
    service.on("/hop1", Reply::redirect(service.url("/hop2")));
    service.on("/hop2", Reply::redirect(service.url("/hop3")));
    service.on("/hop3", Reply::text(json::to_compact(local_release())));
    const std::string port = ":" + std::to_string(service.port());
    // The first target stays in the domain but needs a third redirect to reach /hop3, one more
    // than is followed. The others break one rule each: plain http, another domain, a user, a
    // password with no user, an explicit port.
    for (const std::string& target :
         {service.url("/hop1"), std::string("http://velko.test/hop3"), std::string("https://velko.example/hop3"),
          std::string("https://user@velko.test/hop3"), std::string("https://:pw@velko.test/hop3"),
          "https://velko.test" + port + "/hop3"}) {
        service.on(kPath, Reply::redirect(target, 302));
        expect_error(check(), "Firmware v2 endpoint HTTP 302");
    }
}

TEST_F(FirmwareReleaseCheck, BodyLimitOnDeclaredAndReceivedLength) {
    std::string body = json::to_compact(local_release());
    // Pads to exactly the limit with spaces, which JSON allows after the value, so the document
    // still parses. The compact document must be shorter than the limit, as resize would otherwise
    // cut it.
    body.resize(kFirmwareReleaseBodyLimit, ' ');
    service.on(kPath, Reply::text(body));
    auto exact = check();
    ASSERT_TRUE(exact) << exact.message();
    EXPECT_TRUE(exact->has_value());

    Reply declared = Reply::text(body);
    declared.declared_length = kFirmwareReleaseBodyLimit + 1;
    service.on(kPath, declared);
    expect_error(check(), "Firmware release zarfı boyut sınırını aşıyor.");

    // Chunked framing declares no length, so the extra byte is noticed only while reading. That is
    // why the message differs from the one for a declared length.
    Reply streamed = Reply::text(body + " ");
    streamed.framing = Reply::Framing::chunked;
    service.on(kPath, streamed);
    expect_error(check(), "Firmware release zarfı boyut sınırını aştı.");
}

TEST_F(FirmwareReleaseCheck, CutBodyIsAReadFailure) {
    Reply cut = Reply::text(json::to_compact(local_release()));
    cut.cut_after = 100;
    service.on(kPath, cut);
    auto result = check();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.message(), StartsWith("Firmware release cevabı okunamadı: "));
}

TEST(FirmwareReleaseCheckTransport, RefusedCertificateIsASendFailure) {
    // The certificate names another host, so the TLS handshake fails before a response exists, and
    // the check never gets as far as needing the keys left unset here.
    MakerService service(MakerService::Certificate::other_name);
    FirmwareServiceSettings settings;
    settings.maker_host = MakerService::kDomain;
    settings.network = service.network();
    auto result = check_firmware_release(parse_semver("1.4.0").value(), settings);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.message(), StartsWith("Firmware release kontrolü başarısız: "));
}

TEST(FirmwareReleaseEndpoint, HostThatIsNoDomainIsRefused) {
    FirmwareServiceSettings settings;
    settings.maker_host = "velko test";
    auto result = check_firmware_release(parse_semver("1.4.0").value(), settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), "Firmware v2 endpoint geçersiz.");
}

TEST(FirmwareRedirectRule, CountsEveryRequestOfTheChain) {
    const Url target = parse_url("https://cdn.velkosimracing.com/fw.zip").value();
    // Each list holds the requests already made, the first one included. With one or two the
    // redirect is followed, with three it stops, so a chain has at most three requests. The last
    // expectation changes only the domain.
    const std::vector<std::string> one{"a"}, two{"a", "b"}, three{"a", "b", "c"};
    EXPECT_EQ(follow_firmware_redirect(target, one, "velkosimracing.com"), RedirectDecision::follow);
    EXPECT_EQ(follow_firmware_redirect(target, two, "velkosimracing.com"), RedirectDecision::follow);
    EXPECT_EQ(follow_firmware_redirect(target, three, "velkosimracing.com"), RedirectDecision::stop);
    EXPECT_EQ(follow_firmware_redirect(target, one, "velko.test"), RedirectDecision::stop);
}

// --- rollout ---

// First two digest bytes of the rollout hash, computed here from the documented layout.
unsigned digest_prefix(std::string_view identifier, std::string_view release) {
    std::string input("velko-firmware-rollout/v1");
    // Appended as a character, because a "\0" literal would append nothing. The zero bytes keep
    // the fields apart: without them "ab" then "c" and "a" then "bc" would hash alike.
    input += '\0';
    input += identifier;
    input += '\0';
    input += release;
    const auto digest = sha256(input);
    return static_cast<unsigned>(digest[0]) << 8 | digest[1];
}

std::string identifier_with_prefix(unsigned prefix, std::string_view release) {
    // Tries ZH-0, ZH-1 and so on until the hash matches. About one identifier in 65536 fits, so
    // tens of thousands of hashes are normal. There is no other exit, so prefix must be at most
    // 0xFFFF.
    for (int i = 0;; ++i) {
        std::string id = "ZH-" + std::to_string(i);
        if (digest_prefix(id, release) == prefix) return id;
    }
}

TEST(FirmwareRollout, BucketIsMultiplyAndShiftOfTheFirstTwoDigestBytes) {
    const std::string release = "zarn-fw-1.5.0-stable";
    // The bucket is prefix * 100 >> 16, and an identifier is in when its bucket is below the
    // percentage. 0xFFFF gives 6553500 >> 16 = 99, in only at 100; 0x8000 gives 3276800 >> 16 =
    // 50, out at 50 and in at 51.
    const std::string top = identifier_with_prefix(0xFFFF, release);  // bucket 99; modulo would give 35
    EXPECT_FALSE(in_firmware_rollout(top, release, 36));
    EXPECT_FALSE(in_firmware_rollout(top, release, 99));
    EXPECT_TRUE(in_firmware_rollout(top, release, 100));
    const std::string middle = identifier_with_prefix(0x8000, release);  // bucket 50
    EXPECT_FALSE(in_firmware_rollout(middle, release, 50));
    EXPECT_TRUE(in_firmware_rollout(middle, release, 51));
    const std::string bottom = identifier_with_prefix(0x0000, release);  // bucket 0
    EXPECT_TRUE(in_firmware_rollout(bottom, release, 1));
    EXPECT_FALSE(in_firmware_rollout(bottom, release, 0));
}

TEST(FirmwareRollout, EmptyIdentifierIsOutsideEvenAtHundred) {
    // Buckets end at 99, so at full rollout only a separate rule can keep the empty identifier
    // out.
    EXPECT_FALSE(in_firmware_rollout("", "zarn-fw-1.5.0-stable", 100));
    EXPECT_TRUE(in_firmware_rollout("ZH-1", "zarn-fw-1.5.0-stable", 100));
    EXPECT_FALSE(in_firmware_rollout("ZH-1", "zarn-fw-1.5.0-stable", 0));
}

TEST(FirmwarePassiveSlot, IsTheSlotThatIsNotRunning) {
    FirmwareReleaseArtifacts artifacts;
    artifacts.slot_a.targetSlot = "slot_a";
    artifacts.slot_b.targetSlot = "slot_b";
    // The result points into the artifacts passed in, so addresses are compared and the struct
    // must outlive the pointer.
    EXPECT_EQ(select_passive_artifact(artifacts, 1).value(), &artifacts.slot_b);
    EXPECT_EQ(select_passive_artifact(artifacts, 2).value(), &artifacts.slot_a);
    // Values other than 1 and 2 give an error, not a default slot, so a bad device report cannot
    // choose a target.
    for (std::uint8_t slot : {0, 3, 255}) {
        auto chosen = select_passive_artifact(artifacts, slot);
        ASSERT_FALSE(chosen);
        EXPECT_EQ(chosen.message(), "cihaz aktif slot bilgisi geçersiz");
    }
}

}  // namespace
}  // namespace velko::firmware
