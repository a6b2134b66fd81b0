#pragma once
// When a fetched firmware-release document is believed: the commercial contract of the envelope,
// the payload and each slot's artifact, the Ed25519 signature against the firmware-release keys,
// and the upgrade path from the firmware the device runs. Pure functions; the first failing rule
// gives the one message text.
#include "core/result.h"
#include "core/rfc3339.h"
#include "core/semver.h"
#include "core/url.h"
#include "firmware/firmware_release.h"
#include "releases/release_keyring.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velko::firmware {

inline constexpr std::string_view kFirmwareReleaseSchema = "velko-firmware-release/v2";
inline constexpr std::string_view kProductCode = "KVRD2C7";
inline constexpr std::string_view kHardwareRevision = "0x0100";
inline constexpr std::string_view kFirmwareChannel = "stable";
inline constexpr std::uint8_t kBootProtocolVersion = 3;
inline constexpr std::string_view kFlashLayout = "cbt6-commercial-v1";
inline constexpr std::uint32_t kSlotALoadAddress = 0x08008000;
inline constexpr std::uint32_t kSlotBLoadAddress = 0x08012000;

// The rules in order, `now` read once by the caller; returns the release's own version. Package URLs
// must lie on `maker_host` (this build's host when not given).
Result<SemVer> validate_firmware_release(const FirmwareReleaseEnvelope& envelope, const SemVer& program_version,
                                         const DateTime& now);
Result<SemVer> validate_firmware_release(const FirmwareReleaseEnvelope& envelope, const SemVer& program_version,
                                         const DateTime& now, std::string_view maker_host);
// The same against the system clock.
Result<SemVer> validate_firmware_release(const FirmwareReleaseEnvelope& envelope, const SemVer& program_version);

Result<void> check_firmware_artifact(const FirmwareReleaseArtifact& artifact, std::string_view slot_name,
                                     std::uint32_t slot_load_address);
Result<void> check_firmware_artifact(const FirmwareReleaseArtifact& artifact, std::string_view slot_name,
                                     std::uint32_t slot_load_address, std::string_view maker_host);

// "0x" then 1..n hex digits (one '+' after the prefix tolerated), at most 32 bits.
std::optional<std::uint32_t> parse_load_address(std::string_view text);

// https on the maker's host or a subdomain of it, without user, password or port.
Result<Url> check_firmware_package_url(std::string_view text);
Result<Url> check_firmware_package_url(std::string_view text, std::string_view maker_host);

// The signed message: canonical JSON of the payload rebuilt from the record.
Result<std::string> canonical_firmware_payload(const FirmwareReleaseEnvelope& envelope);
Result<void> verify_firmware_envelope_signature(const FirmwareReleaseEnvelope& envelope,
                                                const releases::PublicKey& key);
// Builds the firmware-release keyring (this build's settings, or the given ones), selects the key by
// `keyId` before anything of the value is decoded, and verifies.
Result<void> verify_firmware_release_signature(const FirmwareReleaseEnvelope& envelope);
Result<void> verify_firmware_release_signature(const FirmwareReleaseEnvelope& envelope,
                                               const releases::ReleaseKeySettings& settings);

Result<void> check_firmware_upgrade_path(const FirmwareReleaseEnvelope& envelope, const SemVer& installed);

std::string sha256_hex(const std::array<std::uint8_t, 32>& digest);

// The current UTC time, to the nanosecond.
DateTime utc_now();

}  // namespace velko::firmware
