#pragma once
// Checks of a downloaded firmware package (a ZIP with `manifest.json` and `firmware.bin`) against
// the verified release payload, the artifact of the slot to be written and the trusted image keys.
// Pure computation on bytes in memory; nothing reaches the device before this accepts the package.
//
// firmware.bin (length L, a multiple of 8, 128..40960): the image (vector table first), 0xFF fill,
// a 64-byte little-endian descriptor at L-128 and the Ed25519 signature over bytes 0..L-65 at L-64.
#include "core/result.h"
#include "firmware/firmware_release.h"
#include "firmware/image_keyring.h"
#include "firmware/package_manifest.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velko::firmware {

inline constexpr std::size_t kPackageLimit = 16777216;
inline constexpr std::size_t kManifestLimit = 65536;
inline constexpr std::size_t kTransportLimit = 40960;
inline constexpr std::size_t kDescriptorSize = 64;
inline constexpr std::size_t kTrailerSize = 128;

struct SignedImageDescriptor {
    std::array<std::uint8_t, 8> magic{};
    std::uint16_t descriptorVersion = 0;
    std::uint16_t trailerSize = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t signedSize = 0;
    std::uint32_t loadAddress = 0;
    std::array<std::uint8_t, 8> productCode{};
    std::uint16_t hardwareRevMin = 0;
    std::uint16_t hardwareRevMax = 0;
    std::uint16_t mapId = 0;
    std::uint16_t keyId = 0;
    std::uint32_t securityVersion = 0;
    std::uint16_t versionMajor = 0;
    std::uint16_t versionMinor = 0;
    std::uint16_t versionPatch = 0;
    std::array<std::uint8_t, 14> reserved{};
};

struct VerifiedFirmwarePackage {
    std::string version;  // "major.minor.patch" of the manifest, equal to the release's version
    std::string transport;  // the whole firmware.bin: what is written to the slot
    std::uint64_t imageSize = 0;
    std::uint32_t loadAddress = 0;
    std::uint32_t securityVersion = 0;
    std::uint32_t transportCrc32 = 0;
    std::uint16_t keyId = 0;
    std::uint8_t targetSlot = 0;  // 1 = A, 2 = B
};

// Tries each key of the image keyring in order; the first that verifies wins. A keyring that cannot
// be built is reported with its own text; the failures of single keys are not. A verified package
// whose version the device cannot report is refused after all.
Result<VerifiedFirmwarePackage> verify_firmware_package(std::string_view package, const FirmwareReleasePayload& payload,
                                                        const FirmwareReleaseArtifact& artifact);
Result<VerifiedFirmwarePackage> verify_firmware_package(std::string_view package, const FirmwareReleasePayload& payload,
                                                        const FirmwareReleaseArtifact& artifact,
                                                        const releases::ReleaseKeySettings& image_keys);

// The device reports its running version as three bytes, so a version with a part above 255 could be
// written but never seen running, and so never confirmed. Also refuses a text that is not a version.
Result<void> check_version_reportable(std::string_view version);

// Every check with one key; the first failing check decides the text.
Result<VerifiedFirmwarePackage> verify_package_with_key(std::string_view package, const FirmwareReleasePayload& payload,
                                                        const FirmwareReleaseArtifact& artifact, std::uint16_t key_id,
                                                        const releases::PublicKey& key);

// Magic, version and trailer size, then product code, map id and reserved bytes.
Result<SignedImageDescriptor> parse_image_descriptor(std::span<const std::uint8_t, kDescriptorSize> bytes);

// The little-endian u32 at `offset` when offset + 4 <= bound.
Result<std::uint32_t> read_image_u32(std::span<const std::uint8_t> bytes, std::size_t bound, std::size_t offset);

// ZIP/IEEE 802.3 CRC-32.
std::uint32_t crc32_of(std::string_view bytes);

}  // namespace velko::firmware
