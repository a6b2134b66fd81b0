/*
 * Judges a parsed firmware-release envelope in three independent steps: contract and dates,
 * signature, and upgrade path. None of these steps calls another, so a caller has to run all three
 * before acting on a release. Shorter overloads fill in this build's host, its keys or the system
 * clock and end in the fullest overload, where the rules live. Validation goes from the envelope's
 * fixed fields through versions and dates to both slot artifacts and their URLs; verification goes
 * from key id to key to canonical payload. No state is kept between calls.
 */
#include "firmware/release_checks.h"

#include "core/base64.h"
#include "core/ed25519.h"
#include "core/hex.h"
#include "velko/build_settings.h"

#include <chrono>

namespace velko::firmware {
namespace {

constexpr std::string_view kEnvelopeContract = "firmware release zarfı/imza sözleşmesi geçersiz";
constexpr std::string_view kPayloadPolicy = "firmware release payload ticari ürün politikasıyla uyuşmuyor";
constexpr std::string_view kSlotContract = "firmware artifact alanları ticari slot sözleşmesine uymuyor";
// Adding 7 to this value gives 2^64 - 1, the last sum that fits. One more would wrap to 0, round
// to 0 and let a huge image pass the upper bound.
constexpr std::uint64_t kLargestRoundableImageSize = 18446744073709551608ull;  // 2^64 - 8
// Compared with the size after rounding up to 8. It is 40832 bytes, 128 less than the 0xA000 bytes
// of a slot.
constexpr std::uint64_t kLargestImageSize = 0x9F80;
constexpr std::uint64_t kSmallestSize = 256;
constexpr std::uint64_t kLargestPackageSize = 0x1000000;

// Both bounds are inclusive. The ASCII ranges are spelled out, so the result does not depend on
// the locale and bytes of multi-byte characters are refused.
bool is_identifier(std::string_view text, std::size_t min, std::size_t max) {
    if (text.size() < min || text.size() > max) return false;
    for (char c : text) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

Error fail(std::string_view text) { return Error(std::string(text)); }

}  // namespace

DateTime utc_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Rounding down keeps the remainder between 0 and 999999999 even before 1970: -0.5 s becomes
    // second -1 plus 500000000 ns, which the unsigned cast can hold.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return datetime_from_unix(seconds.count(), static_cast<std::uint32_t>(nanoseconds.count()));
}

namespace {

// Compares exact text, so "0x100" does not match "0x0100". An empty list contains nothing, which
// makes a release without hardware revisions fail.
bool lists(const std::vector<std::string>& items, std::string_view wanted) {
    for (const auto& item : items)
        if (item == wanted) return true;
    return false;
}

}  // namespace

std::optional<std::uint32_t> parse_load_address(std::string_view text) {
    if (!text.starts_with("0x")) return std::nullopt;
    text.remove_prefix(2);
    if (text.starts_with('+')) text.remove_prefix(1);
    // A bare "0x" or "0x+" stops here instead of yielding address 0.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        value = value * 16 + digit;
        // Testing after each digit keeps the value below 2^32 before the next multiplication, so
        // the 64-bit arithmetic cannot wrap. Leading zeros are harmless, while "0x100000000" fails
        // at its ninth digit.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

Result<Url> check_firmware_package_url(std::string_view text) {
    return check_firmware_package_url(text, build::kMakerHost);
}

// The host must be a domain name, so an IP address is refused even over https. Returns the parsed
// URL, which spares the caller a second parse.
Result<Url> check_firmware_package_url(std::string_view text, std::string_view maker_host) {
    auto url = parse_url(text);
    if (!url.ok()) return fail("firmware URL geçersiz");
    if (!url->has_host() || url->host.empty()) return fail("firmware URL host içermiyor");
    // The parser already lower-cases domains; is_https_on_host compares that form.
    if (url->scheme != "https" || url->host_kind != HostKind::domain || !is_https_on_host(*url, maker_host) ||
        !url->username.empty() || !url->password.empty() || url->port.has_value())
        return fail("firmware URL izinli Velko HTTPS alanında değil");
    return std::move(url).value();
}

Result<void> check_firmware_artifact(const FirmwareReleaseArtifact& artifact, std::string_view slot_name,
                                     std::uint32_t slot_load_address) {
    return check_firmware_artifact(artifact, slot_name, slot_load_address, build::kMakerHost);
}

// Checks form only: digests and image signature are tested for length and encoding, and nothing is
// compared with package bytes here. Oversized, unparsable and undecodable values have their own
// messages; the remaining field rules share kSlotContract.
Result<void> check_firmware_artifact(const FirmwareReleaseArtifact& artifact, std::string_view slot_name,
                                     std::uint32_t slot_load_address, std::string_view maker_host) {
    if (artifact.imageSize > kLargestRoundableImageSize) return fail("firmware imageSize taşıyor");
    const auto load_address = parse_load_address(artifact.loadAddress);
    if (!load_address) return fail("firmware loadAddress biçimi geçersiz");
    auto image_signature = base64_decode(artifact.imageSignature);
    if (!image_signature) return fail("firmware imageSignature base64 değil");
    // Rounds up to a multiple of 8 before the upper bound is applied: 40825 becomes 40832 and
    // fits, 40833 becomes 40840 and does not.
    const std::uint64_t rounded = (artifact.imageSize + 7) / 8 * 8;
    // The address is compared as a number, so its spelling may vary, but the slot name must match
    // exactly.
    const bool for_the_slot = artifact.targetSlot == slot_name && *load_address == slot_load_address;
    const bool image_fits = artifact.imageSize >= kSmallestSize && rounded <= kLargestImageSize;
    const bool package_fits = artifact.packageSize >= kSmallestSize && artifact.packageSize <= kLargestPackageSize;
    const bool digests_formed = is_hex_lower(artifact.imageSha256, 64) && is_hex_lower(artifact.packageSha256, 64);
    if (!for_the_slot || !image_fits || !package_fits || !digests_formed || image_signature->size() != 64)
        return fail(kSlotContract);
    VELKO_TRY_VOID(check_firmware_package_url(artifact.packageUrl, maker_host));
    return {};
}

Result<SemVer> validate_firmware_release(const FirmwareReleaseEnvelope& envelope, const SemVer& program_version) {
    return validate_firmware_release(envelope, program_version, utc_now());
}

Result<SemVer> validate_firmware_release(const FirmwareReleaseEnvelope& envelope, const SemVer& program_version,
                                         const DateTime& now) {
    return validate_firmware_release(envelope, program_version, now, build::kMakerHost);
}

// The order of the rules decides which message a release with several faults gets. Both date rules
// use the same `now`, so publication and expiry are judged at one instant.
Result<SemVer> validate_firmware_release(const FirmwareReleaseEnvelope& envelope, const SemVer& program_version,
                                         const DateTime& now, std::string_view maker_host) {
    const auto& signature = envelope.signature;
    const auto& payload = envelope.payload;
    if (envelope.schemaVersion != kFirmwareReleaseSchema || signature.algorithm != "ed25519" ||
        signature.canonicalization != "RFC8785" || !is_identifier(signature.keyId, 3, 64))
        return fail(kEnvelopeContract);
    const bool for_this_device = payload.productCode == kProductCode &&
                                 lists(payload.hardwareRevisions, kHardwareRevision) &&
                                 payload.bootProtocolVersion == kBootProtocolVersion && payload.flashLayout == kFlashLayout;
    const bool stable_release = is_identifier(payload.releaseId, 3, 80) && payload.channel == kFirmwareChannel &&
                                payload.securityVersion != 0 && payload.userConsentRequired;
    // An absent percentage is accepted, as are 0 and 100. Membership in the rollout is not decided
    // here.
    const bool rollout_in_range = !payload.rolloutPercent || *payload.rolloutPercent <= 100;
    if (!for_this_device || !stable_release || !rollout_in_range) return fail(kPayloadPolicy);

    auto version = parse_semver(payload.version);
    if (!version.ok()) return fail("firmware release version semver değil");
    if (payload.minAppVersion) {
        auto minimum = parse_semver(*payload.minAppVersion);
        if (!minimum.ok()) return fail("firmware minAppVersion semver değil");
        // A program version equal to the minimum is enough.
        if (compare_semver(program_version, *minimum) == std::strong_ordering::less)
            return fail("Helmdeck bu firmware release için çok eski");
    }
    if (payload.minBootloaderVersion && !parse_semver(*payload.minBootloaderVersion).ok())
        return fail("firmware minBootloaderVersion semver değil");
    // Only the form of the entries is checked here; check_firmware_upgrade_path compares the
    // installed version with them.
    if (payload.supportedFromVersions)
        for (const auto& entry : *payload.supportedFromVersions)
            if (!parse_semver(entry).ok()) return fail("supportedFromVersions semver olmayan değer içeriyor");

    auto published = parse_rfc3339(payload.publishedAt);
    if (!published.ok()) return fail("firmware publishedAt RFC3339 değil");
    // Ten minutes of clock difference are tolerated: with `now` at 12:00:00, a release published
    // at 12:10:00 passes and one at 12:10:01 fails.
    if (compare_utc_datetime(*published, add_ten_minutes(now)) == std::strong_ordering::greater)
        return fail("firmware release yayın tarihi gelecekte");
    if (payload.expiresAt) {
        auto expires = parse_rfc3339(*payload.expiresAt);
        if (!expires.ok()) return fail("firmware expiresAt RFC3339 değil");
        // Expiry has no such tolerance, and a release whose expiry equals `now` already counts as
        // expired.
        if (compare_utc_datetime(*expires, now) != std::strong_ordering::greater)
            return fail("firmware release zarfının süresi dolmuş");
    }
    // Both artifacts must pass, so a release with one faulty half is refused whichever slot the
    // device is running.
    VELKO_TRY_VOID(check_firmware_artifact(payload.artifacts.slot_a, "slot_a", kSlotALoadAddress, maker_host));
    VELKO_TRY_VOID(check_firmware_artifact(payload.artifacts.slot_b, "slot_b", kSlotBLoadAddress, maker_host));
    return std::move(version).value();
}

// Serializes the parsed record, not the received text, so whitespace and key order in the response
// do not affect verification. Changing how the record is written changes the message and breaks
// existing signatures.
Result<std::string> canonical_firmware_payload(const FirmwareReleaseEnvelope& envelope) {
    json::CanonicalOptions options;
    options.floating_point_message = "JCS firmware mesajı kayan nokta içeremez";
    options.non_ascii_key_message = "JCS firmware anahtarları ASCII olmalı";
    return json::to_canonical(firmware_release_payload_to_json(envelope.payload), options);
}

// The length and key checks come first, so a malformed signature or key gets its own message and
// is not reported as a failed verification. The message covers the payload only, not schemaVersion
// or the signature record.
Result<void> verify_firmware_envelope_signature(const FirmwareReleaseEnvelope& envelope,
                                                const releases::PublicKey& key) {
    auto signature = base64_decode(envelope.signature.value);
    if (!signature) return fail("firmware release imzası base64 değil");
    if (signature->size() != 64) return fail("firmware release imzası 64 bayt değil");
    if (!ed25519_public_key_valid(key)) return fail("firmware release public key geçersiz");
    VELKO_TRY(std::string message, canonical_firmware_payload(envelope));
    if (!ed25519_verify(*signature, message, key)) return fail("firmware release zarfı imzası doğrulanamadı");
    return {};
}

Result<void> verify_firmware_release_signature(const FirmwareReleaseEnvelope& envelope) {
    return verify_firmware_release_signature(envelope, releases::firmware_release_key_settings());
}

// The keyring is built anew on each call, and a failure to build it is returned as is. The
// envelope's `keyId` only selects among the configured keys; an unknown id ends the check without
// trying another key.
Result<void> verify_firmware_release_signature(const FirmwareReleaseEnvelope& envelope,
                                               const releases::ReleaseKeySettings& settings) {
    VELKO_TRY(releases::ReleaseKeyring keyring,
              releases::build_release_keyring(releases::kFirmwareReleaseKeyringLabel, settings));
    const auto* entry = releases::find_release_key(keyring, envelope.signature.keyId);
    if (entry == nullptr) return fail("firmware release key id güvenilir anahtar listesinde değil");
    return verify_firmware_envelope_signature(envelope, entry->publicKey);
}

// The release must be strictly newer, so reinstalling the same version is refused as well as a
// downgrade.
Result<void> check_firmware_upgrade_path(const FirmwareReleaseEnvelope& envelope, const SemVer& installed) {
    auto version = parse_semver(envelope.payload.version);
    if (!version.ok()) return fail("firmware release version semver değil");
    if (compare_semver(*version, installed) != std::strong_ordering::greater)
        return fail("firmware release kurulu sürümden yeni değil");
    // An absent list allows an upgrade from any older version, whereas a present but empty list
    // allows none. Entries are matched as text against `installed.to_string()`, not by semver
    // precedence.
    if (const auto& supported = envelope.payload.supportedFromVersions) {
        if (!lists(*supported, installed.to_string()))
            return fail("kurulu firmware bu release için desteklenen geçiş listesinde değil");
    }
    return {};
}

// Gives the lower-case form that check_firmware_artifact demands of the release's digests, so the
// two can be compared as text.
std::string sha256_hex(const std::array<std::uint8_t, 32>& digest) { return hex_lower(digest); }

}  // namespace velko::firmware
