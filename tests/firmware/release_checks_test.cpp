/*
 * Feeds altered copies of one valid release document to the release rules, the signature check and
 * the upgrade path check, and plain texts to the load address, package URL and digest functions.
 * For documents, a table case names the edit and the expected message; the test body applies the
 * edit, turns the result into an envelope through envelope_of() and compares the message exactly.
 * The checks are called one at a time, so an unsigned edit does no harm where only the rules are
 * examined. Cases with two faults pin down which rule speaks first.
 */
#include "firmware/release_checks.h"
#include "firmware_fixtures.h"

#include "core/base64.h"
#include "support/case_names.h"
#include "velko/build_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velko::firmware {
namespace {

using testing::firmware_release_document;
using testing::release_keys;
using testing::remove_member;
using testing::set_member;

// Several rules share one of these messages. A case expecting kPolicy or kSlot therefore shows
// that the group refused the document, not which member did, so its edit should break a single
// rule.
constexpr std::string_view kEnvelope = "firmware release zarfı/imza sözleşmesi geçersiz";
constexpr std::string_view kPolicy = "firmware release payload ticari ürün politikasıyla uyuşmuyor";
constexpr std::string_view kSlot = "firmware artifact alanları ticari slot sözleşmesine uymuyor";
constexpr std::string_view kAddress = "firmware loadAddress biçimi geçersiz";
constexpr std::string_view kUrlRefused = "firmware URL izinli Velko HTTPS alanında değil";

FirmwareReleaseEnvelope envelope_of(const json::Value& document) {
    // Going through text runs the real reader, so an edit must leave the document readable: a
    // value may break a rule, but one that the reader rejects throws here and fails the test
    // before the intended check is called.
    auto envelope = read_firmware_release_envelope(json::to_compact(document));
    if (!envelope) throw std::invalid_argument(envelope.message());
    return std::move(envelope).value();
}

SemVer version(std::string_view text) { return parse_semver(text).value(); }
// A fixed clock for the date cases. A publishedAt of 02:10 at offset +02:00 is 00:10 UTC, exactly
// ten minutes ahead and still allowed; one second more lies in the future. An expiresAt equal to
// this moment already counts as expired.
DateTime now() { return parse_rfc3339("2026-03-15T00:00:00Z").value(); }

using Edit = std::function<void(json::Value&)>;
Edit set(std::string path, json::Value value) {
    // Captures by copy, because the edit runs after set() has returned and its arguments are gone.
    return [=](json::Value& d) { set_member(d, path, value); };
}
Edit drop(std::string path) {
    return [=](json::Value& d) { remove_member(d, path); };
}
Edit both(Edit a, Edit b) {
    return [=](json::Value& d) { a(d), b(d); };
}

// One alteration of the valid document and the outcome it must have. The name becomes part of the
// test's name, so it has to be unique in the table and hold only letters, digits and underscores.
struct RuleCase {
    const char* name;
    Edit edit;
    std::string_view message;  // empty: passes
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RuleCase; failures then print the name instead of raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }


class FirmwareReleaseRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FirmwareReleaseRules, FirstFailingRuleGivesItsMessage) {
    json::Value document = firmware_release_document();
    GetParam().edit(document);
    // The edited document is not signed again: this check does not ask whether the signature
    // matches, as the altered cases that pass show. App version 1.2.25 is the boundary for
    // minAppVersion: an equal value passes, 1.2.26 is refused.
    auto result = validate_firmware_release(envelope_of(document), version("1.2.25"), now());
    if (GetParam().message.empty()) {
        ASSERT_TRUE(result) << result.message();
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.message(), GetParam().message);
    }
}

const std::string k64(64, 'k');
const std::string slot_a = "payload.artifacts.slot_a.";
const std::string slot_b = "payload.artifacts.slot_b.";

// Cases follow the order of the rules: envelope, policy, versions, dates, then slots. The two huge
// imageSize values lie on either side of what can be rounded up to a multiple of 8:
// 18446744073709551609 + 7 is 2^64 and overflows, while 18446744073709551608 + 7 still fits, so
// that size goes on to fail the slot limits. Other limits are tried on both sides too, such as
// 40832 and 40833 for imageSize. A rollout of zero is valid here, as is an absent one.
INSTANTIATE_TEST_SUITE_P(
    InOrder, FirmwareReleaseRules,
    ::testing::Values(
        RuleCase{"Valid", [](json::Value&) {}, ""},
        RuleCase{"SchemaTag", set("schemaVersion", "velko-firmware-release/v1"), kEnvelope},
        RuleCase{"Algorithm", set("signature.algorithm", "Ed25519"), kEnvelope},
        RuleCase{"Canonicalization", set("signature.canonicalization", "JCS"), kEnvelope},
        RuleCase{"KeyIdOfTwoBytes", set("signature.keyId", "ab"), kEnvelope},
        RuleCase{"KeyIdOf65Bytes", set("signature.keyId", std::string(65, 'k')), kEnvelope},
        RuleCase{"KeyIdWithSpace", set("signature.keyId", "firmware release"), kEnvelope},
        RuleCase{"KeyIdOfThreeBytes", set("signature.keyId", "a.b"), ""},
        RuleCase{"KeyIdOf64Bytes", set("signature.keyId", k64), ""},
        RuleCase{"EnvelopeBeforePayload", both(set("schemaVersion", "x"), set("payload.channel", "beta")), kEnvelope},
        RuleCase{"ReleaseIdOf80", set("payload.releaseId", std::string(80, 'r')), ""},
        RuleCase{"ReleaseIdOf81", set("payload.releaseId", std::string(81, 'r')), kPolicy},
        RuleCase{"ReleaseIdWithSlash", set("payload.releaseId", "zarn/1.5.0"), kPolicy},
        RuleCase{"ReleaseIdNonAscii", set("payload.releaseId", "zarn-ç-1.5.0"), kPolicy},
        RuleCase{"ProductCode", set("payload.productCode", "KVRD2C8"), kPolicy},
        RuleCase{"HardwareRevisionAmongOthers",
                 set("payload.hardwareRevisions", json::Value::array({"0x0200", "0x0100"})), ""},
        RuleCase{"HardwareRevisionShort", set("payload.hardwareRevisions", json::Value::array({"0x100"})), kPolicy},
        RuleCase{"HardwareRevisionUpperX", set("payload.hardwareRevisions", json::Value::array({"0X0100"})), kPolicy},
        RuleCase{"HardwareRevisionsEmpty", set("payload.hardwareRevisions", json::Value::array()), kPolicy},
        RuleCase{"Channel", set("payload.channel", "beta"), kPolicy},
        RuleCase{"SecurityVersionZero", set("payload.securityVersion", 0), kPolicy},
        RuleCase{"BootProtocol", set("payload.bootProtocolVersion", 2), kPolicy},
        RuleCase{"FlashLayout", set("payload.flashLayout", "cbt6-commercial-v2"), kPolicy},
        RuleCase{"ConsentNotRequired", set("payload.userConsentRequired", false), kPolicy},
        RuleCase{"RolloutAbsent", drop("payload.rolloutPercent"), ""},
        RuleCase{"RolloutZero", set("payload.rolloutPercent", 0), ""},
        RuleCase{"Rollout101", set("payload.rolloutPercent", 101), kPolicy},
        RuleCase{"PolicyBeforeVersion", both(set("payload.flashLayout", "x"), set("payload.version", "v1.5.0")), kPolicy},
        RuleCase{"VersionWithV", set("payload.version", "v1.5.0"), "firmware release version semver değil"},
        RuleCase{"MinAppVersionEqual", set("payload.minAppVersion", "1.2.25"), ""},
        RuleCase{"MinAppVersionNewer", set("payload.minAppVersion", "1.2.26"), "Helmdeck bu firmware release için çok eski"},
        RuleCase{"MinAppVersionShort", set("payload.minAppVersion", "1.2"), "firmware minAppVersion semver değil"},
        RuleCase{"MinBootloaderVersion", set("payload.minBootloaderVersion", "3"),
                 "firmware minBootloaderVersion semver değil"},
        RuleCase{"SupportedFromWithV", set("payload.supportedFromVersions", json::Value::array({"1.3.0", "v1.4.0"})),
                 "supportedFromVersions semver olmayan değer içeriyor"},
        RuleCase{"SupportedFromEmpty", set("payload.supportedFromVersions", json::Value::array()), ""},
        RuleCase{"PublishedAtNotADate", set("payload.publishedAt", "2026-03-01 12:00:00"),
                 "firmware publishedAt RFC3339 değil"},
        RuleCase{"PublishedTenMinutesAhead", set("payload.publishedAt", "2026-03-15T02:10:00+02:00"), ""},
        RuleCase{"PublishedOneSecondMore", set("payload.publishedAt", "2026-03-15T00:10:01Z"),
                 "firmware release yayın tarihi gelecekte"},
        RuleCase{"ExpiresAtNotADate", set("payload.expiresAt", "soon"), "firmware expiresAt RFC3339 değil"},
        RuleCase{"ExpiresNow", set("payload.expiresAt", "2026-03-15T00:00:00Z"), "firmware release zarfının süresi dolmuş"},
        RuleCase{"ExpiresAbsent", drop("payload.expiresAt"), ""},
        RuleCase{"ImageSizeOverflows", set(slot_a + "imageSize", 18446744073709551609ull), "firmware imageSize taşıyor"},
        RuleCase{"ImageSizeLargestRoundable", set(slot_a + "imageSize", 18446744073709551608ull), kSlot},
        RuleCase{"LoadAddressUpperX", set(slot_a + "loadAddress", "0X08008000"), kAddress},
        RuleCase{"LoadAddressWithoutPrefix", set(slot_a + "loadAddress", "08008000"), kAddress},
        RuleCase{"LoadAddressBarePrefix", set(slot_a + "loadAddress", "0x"), kAddress},
        RuleCase{"LoadAddressLonePlus", set(slot_a + "loadAddress", "0x+"), kAddress},
        RuleCase{"LoadAddressMinus", set(slot_a + "loadAddress", "0x-1"), kAddress},
        RuleCase{"LoadAddressAbove32Bits", set(slot_a + "loadAddress", "0x108008000"), kAddress},
        RuleCase{"LoadAddressShortAndPlus", set(slot_a + "loadAddress", "0x+8008000"), ""},
        RuleCase{"LoadAddressOfOtherSlot", set(slot_a + "loadAddress", "0x08012000"), kSlot},
        RuleCase{"ImageSignatureNotBase64", set(slot_a + "imageSignature", "not base64"),
                 "firmware imageSignature base64 değil"},
        RuleCase{"ImageSignatureOf63Bytes", set(slot_a + "imageSignature", base64_encode(std::string(63, 'x'))), kSlot},
        RuleCase{"ImageSize255", set(slot_a + "imageSize", 255), kSlot},
        RuleCase{"ImageSize256", set(slot_a + "imageSize", 256), ""},
        RuleCase{"ImageSize40832", set(slot_a + "imageSize", 40832), ""},
        RuleCase{"ImageSize40833", set(slot_a + "imageSize", 40833), kSlot},
        RuleCase{"PackageSizeLargest", set(slot_a + "packageSize", 16777216), ""},
        RuleCase{"PackageSizeAbove", set(slot_a + "packageSize", 16777217), kSlot},
        RuleCase{"PackageSize255", set(slot_a + "packageSize", 255), kSlot},
        RuleCase{"ImageShaUpperCase", set(slot_a + "imageSha256", std::string(64, 'A')), kSlot},
        RuleCase{"PackageShaShort", set(slot_a + "packageSha256", std::string(63, 'b')), kSlot},
        RuleCase{"PackageUrlHttp", set(slot_a + "packageUrl", "http://downloads.velkosimracing.com/a.zip"),
                 kUrlRefused},
        RuleCase{"SlotBNamedSlotA", set(slot_b + "targetSlot", "slot_a"), kSlot},
        RuleCase{"SlotBAtAddressOfA", set(slot_b + "loadAddress", "0x08008000"), kSlot},
        RuleCase{"SlotBUrlWithoutHost", set(slot_b + "packageUrl", "mailto:fw@velkosimracing.com"),
                 "firmware URL host içermiyor"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareReleaseRules, ReturnsTheReleaseVersion) {
    auto result = validate_firmware_release(envelope_of(firmware_release_document()), version("1.2.25"), now());
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(result->to_string(), "1.5.0");
}

TEST(FirmwareLoadAddress, ReadsHexadecimalOfAtMost32Bits) {
    // The limit is on the value, not the digit count: sixteen digits pass when the upper eight are
    // zero, while 0x100000000 is one past 32 bits. After the lower-case 0x one plus sign is
    // accepted, but not a minus, a second plus or a space, and the whole text must be hexadecimal.
    EXPECT_EQ(parse_load_address("0x08008000"), 0x08008000u);
    EXPECT_EQ(parse_load_address("0x8008000"), 0x08008000u);
    EXPECT_EQ(parse_load_address("0x+8008000"), 0x08008000u);
    EXPECT_EQ(parse_load_address("0x0801200a"), parse_load_address("0x0801200A"));
    EXPECT_EQ(parse_load_address("0x00000000FFFFFFFF"), 0xFFFFFFFFu);
    for (const char* bad : {"0X08008000", "08008000", "0x", "0x+", "0x-1", "0x100000000", "0x 1", "0x1g", "0x++1"})
        EXPECT_EQ(parse_load_address(bad), std::nullopt) << bad;
}

struct UrlCase {
    const char* url;
    std::string_view message;  // empty: accepted
};
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }


class FirmwarePackageUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(FirmwarePackageUrl, OnlyHttpsOnTheMakersDomain) {
    auto result = check_firmware_package_url(GetParam().url, "velkosimracing.com");
    if (GetParam().message.empty()) {
        EXPECT_TRUE(result) << result.message();
    } else {
        ASSERT_FALSE(result) << GetParam().url;
        EXPECT_EQ(result.message(), GetParam().message) << GetParam().url;
    }
}

// The host must equal the domain or end in a dot plus the domain, whatever the letter case: a
// subdomain passes, but not a longer name that merely ends in the same letters, nor the domain
// followed by another one. Port 443 written out is the https default and passes, 8443 does not. A
// relative path or an empty authority fails to parse, whereas the data: URL parses and is refused
// for having no host.
INSTANTIATE_TEST_SUITE_P(
    Addresses, FirmwarePackageUrl,
    ::testing::Values(UrlCase{"https://velkosimracing.com/fw.zip", ""},
                      UrlCase{"https://cdn.eu.velkosimracing.com/fw.zip", ""},
                      UrlCase{"HTTPS://Downloads.VelkoSimRacing.com/fw.zip", ""},
                      UrlCase{"https://velkosimracing.com:443/fw.zip", ""},
                      UrlCase{"https://evilvelkosimracing.com/fw.zip", kUrlRefused},
                      UrlCase{"https://velkosimracing.com.example.org/fw.zip", kUrlRefused},
                      UrlCase{"https://velkosimracing.com:8443/fw.zip", kUrlRefused},
                      UrlCase{"https://user@velkosimracing.com/fw.zip", kUrlRefused},
                      UrlCase{"https://:secret@velkosimracing.com/fw.zip", kUrlRefused},
                      UrlCase{"http://velkosimracing.com/fw.zip", kUrlRefused},
                      UrlCase{"https://203.0.113.7/fw.zip", kUrlRefused},
                      UrlCase{"/firmware/fw.zip", "firmware URL geçersiz"},
                      UrlCase{"https://", "firmware URL geçersiz"},
                      UrlCase{"data:text/plain,velkosimracing.com", "firmware URL host içermiyor"}),
    [](const auto& info) { return velko::testing::case_name(info.param.url); });

TEST(FirmwarePackageUrl, DefaultsToTheBuildsMakerHost) {
    // Leaving out the second argument selects build::kMakerHost. The accepted URL is put together
    // from that constant, so the test does not tie itself to one host name.
    EXPECT_TRUE(check_firmware_package_url("https://downloads." + std::string(build::kMakerHost) + "/fw.zip"));
    EXPECT_FALSE(check_firmware_package_url("https://downloads.example.org/fw.zip"));
}

// --- signature ---

Result<void> verify(const json::Value& document) {
    // Checks the signature as the document stands, without signing first. The temporary from
    // release_keys() lives until the call returns, so its view() must not be kept beyond this
    // expression.
    return verify_firmware_release_signature(envelope_of(document), release_keys().view());
}

TEST(FirmwareReleaseSignature, ActiveAndSuccessorKeysVerify) {
    json::Value document = firmware_release_document();
    EXPECT_TRUE(verify(document));
    // The fixture document arrives signed by the active key. Signing with 2 replaces that
    // signature and also writes the successor's key id, which is what selects the key on
    // verification.
    testing::sign_release(document, 2);
    EXPECT_EQ(envelope_of(document).signature.keyId, "firmware-release-production-2");
    auto result = verify(document);
    EXPECT_TRUE(result) << result.message();
}

TEST(FirmwareReleaseSignature, MessageIsTheCanonicalPayloadWithEveryKey) {
    json::Value document = firmware_release_document();
    remove_member(document, "payload.expiresAt");
    set_member(document, "payload.releaseNotes", nullptr);
    testing::sign_release(document);
    // The message is rebuilt from the parsed envelope, not taken from the body's bytes. The absent
    // expiresAt and the explicit null releaseNotes both appear as null, with members in name
    // order, so a signer has to write absent optional members as null to get the same bytes.
    auto message = canonical_firmware_payload(envelope_of(document));
    ASSERT_TRUE(message);
    EXPECT_THAT(*message, ::testing::StartsWith("{\"artifacts\":{\"slot_a\":{\"imageSha256\":"));
    EXPECT_THAT(*message, ::testing::HasSubstr("\"expiresAt\":null,\"flashLayout\":"));
    EXPECT_THAT(*message, ::testing::HasSubstr("\"releaseNotes\":null,\"rolloutPercent\":100,"));
    EXPECT_TRUE(verify(document));
    // What lies outside the payload is not signed; member order and layout of the body do not matter.
    set_member(document, "schemaVersion", "velko-firmware-release/v3");
    // The signature still holds with a changed schemaVersion; refusing the tag is left to
    // validate_firmware_release.
    auto pretty = read_firmware_release_envelope(json::to_pretty(document));
    ASSERT_TRUE(pretty);
    EXPECT_TRUE(verify_firmware_release_signature(*pretty, release_keys().view()));
}

struct SignatureCase {
    const char* name;
    Edit edit;  // applied after signing
    std::string_view message;
};
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }


class FirmwareReleaseSignatureFaults : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(FirmwareReleaseSignatureFaults, AreRefusedWithTheirMessage) {
    json::Value document = firmware_release_document();
    // The edit lands on a signed document and nothing signs it again, unless the edit does so
    // itself.
    GetParam().edit(document);
    auto result = verify(document);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), GetParam().message);
}

// Well-formed base64 for n bytes, so that decoding succeeds and the 64-byte length rule is the one
// that answers for 63 and 65.
std::string signature_bytes(std::size_t n) { return base64_encode(std::string(n, '\x11')); }

// The key id is looked up before the value is decoded: an unknown id together with the undecodable
// value *** is reported as an unknown key. Key ids are compared with their letter case. Setting
// releaseNotes breaks the signature, since optional members are part of the signed message.
INSTANTIATE_TEST_SUITE_P(
    Faults, FirmwareReleaseSignatureFaults,
    ::testing::Values(
        SignatureCase{"UnknownKeyIdBeforeValueIsDecoded",
                      both(set("signature.keyId", "firmware-release-production-3"), set("signature.value", "***")),
                      "firmware release key id güvenilir anahtar listesinde değil"},
        SignatureCase{"KeyIdInOtherCase", set("signature.keyId", "Firmware-Release-Production-1"),
                      "firmware release key id güvenilir anahtar listesinde değil"},
        SignatureCase{"ValueWithLineFeed",
                      [](json::Value& d) {
                          // A line feed after an otherwise good value must be refused: decoding is
                          // strict and does not skip white space.
                          set_member(d, "signature.value", d.find("signature")->find("value")->as_string() + "\n");
                      },
                      "firmware release imzası base64 değil"},
        SignatureCase{"ValueOf63Bytes", set("signature.value", signature_bytes(63)), "firmware release imzası 64 bayt değil"},
        SignatureCase{"ValueOf65Bytes", set("signature.value", signature_bytes(65)), "firmware release imzası 64 bayt değil"},
        SignatureCase{"PayloadChanged", set("payload.artifacts.slot_b.imageSize", 1008),
                      "firmware release zarfı imzası doğrulanamadı"},
        SignatureCase{"OptionalMemberAdded", set("payload.releaseNotes", "Yeni notlar"),
                      "firmware release zarfı imzası doğrulanamadı"},
        SignatureCase{"SignedBySuccessorFiledAsActive",
                      [](json::Value& d) {
                          // Signing must come first, as it writes the key id itself. The failure
                          // shows that the key is picked by id alone; the other known key is not
                          // tried.
                          testing::sign_release(d, 2);
                          set_member(d, "signature.keyId", "firmware-release-production-1");
                      },
                      "firmware release zarfı imzası doğrulanamadı"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareReleaseSignature, KeyringFaultsPassThroughUnchanged) {
    const auto document = envelope_of(firmware_release_document());
    auto keys = release_keys();
    keys.activePublicKey.reset();
    auto missing = verify_firmware_release_signature(document, keys.view());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "firmware release active public key derlemeye eklenmemiş");

    // The shipped build compiles no firmware release keys in.
    auto shipped = verify_firmware_release_signature(document);
    ASSERT_FALSE(shipped);
    // Only the common beginning is compared, so the case does not depend on which key text is
    // named as missing.
    EXPECT_THAT(shipped.message(), ::testing::StartsWith("firmware release "));

    keys = release_keys();
    keys.activePublicKey = base64_encode(std::string(32, '\0'));  // a small-order point
    auto weak = verify_firmware_release_signature(document, keys.view());
    ASSERT_FALSE(weak);
    EXPECT_EQ(weak.message(), "firmware release public key geçersiz");
}

// --- upgrade path ---

struct PathCase {
    const char* installed;
    const char* release;
    // No list and an empty list differ: nullopt drops the member and leaves the version order to
    // decide, while an empty list lets no version through.
    std::optional<std::vector<std::string>> supported;
    std::string_view message;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.installed << " -> " << c.release; }


class FirmwareUpgradePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(FirmwareUpgradePath, NewerAndFromAListedVersion) {
    json::Value document = firmware_release_document();
    set_member(document, "payload.version", GetParam().release);
    if (GetParam().supported) {
        json::Value list = json::Value::array();
        for (const auto& item : *GetParam().supported) list.push(item);
        set_member(document, "payload.supportedFromVersions", list);
    } else {
        remove_member(document, "payload.supportedFromVersions");
    }
    auto result = check_firmware_upgrade_path(envelope_of(document), version(GetParam().installed));
    if (GetParam().message.empty()) {
        EXPECT_TRUE(result) << result.message();
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.message(), GetParam().message);
    }
}

constexpr std::string_view kNotNewer = "firmware release kurulu sürümden yeni değil";
constexpr std::string_view kNotListed = "kurulu firmware bu release için desteklenen geçiş listesinde değil";
using List = std::vector<std::string>;

// 1.5.0-beta.1 is older than 1.5.0 and may upgrade. List entries are compared in full, build
// metadata and prerelease included: 1.4.0 is not covered by 1.4.0+b7, nor 1.4.0-rc.1 by 1.4.0. The
// release version is parsed here as well, so 1.5 gives the semver message rather than an ordering
// result.
INSTANTIATE_TEST_SUITE_P(
    Versions, FirmwareUpgradePath,
    ::testing::Values(PathCase{"1.4.0", "1.4.0", std::nullopt, kNotNewer},
                      PathCase{"1.4.1", "1.4.0", std::nullopt, kNotNewer},
                      PathCase{"1.5.0-beta.1", "1.5.0", std::nullopt, ""},
                      PathCase{"1.4.0", "1.5.0", List{"1.4.0+b7"}, kNotListed},
                      PathCase{"1.4.0", "1.5.0", List{"1.3.0", "1.4.0"}, ""},
                      PathCase{"1.4.0+b7", "1.5.0", List{"1.4.0+b7"}, ""},
                      PathCase{"1.4.0-rc.1", "1.5.0", List{"1.4.0"}, kNotListed},
                      PathCase{"1.4.0", "1.5.0", List{}, kNotListed},
                      PathCase{"1.4.0", "1.5", std::nullopt, "firmware release version semver değil"}),
    [](const auto& info) {
        // Three cases go from 1.4.0 to 1.5.0 and differ only in their list, so the list has to be
        // in the name: GoogleTest needs unique ones. An empty list still adds _from, which sets it
        // apart from no list.
        std::string name = std::string(info.param.installed) + "_to_" + info.param.release;
        if (info.param.supported) {
            name += "_from";
            for (const std::string& version : *info.param.supported) name += "_" + version;
        }
        return velko::testing::case_name(name);
    });

TEST(FirmwareDigestText, LowerCaseHexInByteOrder) {
    std::array<std::uint8_t, 32> digest{};
    EXPECT_EQ(sha256_hex(digest), std::string(64, '0'));
    // Byte 0 gives the first two characters and byte 31 the last two, at offset 62. 0x0F must come
    // out as 0f, since a dropped zero would leave fewer than 64 characters.
    digest[0] = 0xAB;
    digest[31] = 0x0F;
    const std::string text = sha256_hex(digest);
    EXPECT_EQ(text.substr(0, 2), "ab");
    EXPECT_EQ(text.substr(62), "0f");
}

}  // namespace
}  // namespace velko::firmware
