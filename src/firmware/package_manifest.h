/*
 * Describes the JSON shape of a package manifest in three structs, two of them nested in the
 * third, each with a json_record overload that binds its members to JSON keys. The reader fills
 * the structs from those lists. A parsed manifest is only a claim: its sizes, hashes and ids still
 * have to be compared with the real bytes and the release.
 */
#pragma once
// `manifest.json` of a firmware package: the description of the signed transport image in
// `firmware.bin`. Every field is required and null is refused; which values a package must carry
// is package_verification's business.
#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velko::firmware {

struct FirmwareVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t patch = 0;
    bool operator==(const FirmwareVersion&) const = default;
};

struct FirmwarePackageSigning {
    std::string algorithm;
    // Has to equal both the id of the key being tried and the keyId inside the binary descriptor.
    std::uint16_t keyId = 0;
    std::uint64_t descriptorSize = 0;
    std::uint64_t signatureSize = 0;
    // Decodes to the same 64 bytes that end firmware.bin; the release artifact carries them once
    // more.
    std::string signature;  // base64
    bool operator==(const FirmwarePackageSigning&) const = default;
};

struct FirmwarePackageManifest {
    std::string format;
    std::uint8_t formatVersion = 0;
    std::string product;
    std::string productCode;
    std::string manufacturer;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    FirmwareVersion firmwareVersion;
    std::uint16_t hardwareRevMin = 0;
    std::uint16_t hardwareRevMax = 0;
    std::uint32_t loadAddress = 0;
    std::string slot;
    // Bytes of the image alone, without fill, descriptor or signature; in a 1024-byte transport it
    // can be at most 1024 - 128 = 896.
    std::uint64_t imageSize = 0;
    std::uint64_t transportSize = 0;
    // Holds the CRC-32 of the whole transport, the same value as transportCrc32, not that of the
    // image.
    std::uint32_t crc32 = 0;
    // Digest of the image alone, while transportSha256 covers all of firmware.bin.
    std::string sha256;
    std::string transportSha256;
    std::string updateMode;
    std::string layoutProfile;
    std::uint32_t imageCrc32 = 0;
    std::uint32_t transportCrc32 = 0;
    // Counts the bytes under the signature: transportSize - 64, so 960 for a 1024-byte transport.
    std::uint64_t signedSize = 0;
    std::uint32_t securityVersion = 0;
    FirmwarePackageSigning signing;
    std::string descriptorSha256;
    bool operator==(const FirmwarePackageManifest&) const = default;
};

inline auto json_record(json::For<FirmwareVersion>) {
    using R = FirmwareVersion;
    return json::record<R>("FirmwareVersion", json::field("major", &R::major), json::field("minor", &R::minor),
                           json::field("patch", &R::patch));
}

inline auto json_record(json::For<FirmwarePackageSigning>) {
    using R = FirmwarePackageSigning;
    return json::record<R>("FirmwarePackageSigning", json::field("algorithm", &R::algorithm),
                           json::field("keyId", &R::keyId), json::field("descriptorSize", &R::descriptorSize),
                           json::field("signatureSize", &R::signatureSize), json::field("signature", &R::signature));
}

inline auto json_record(json::For<FirmwarePackageManifest>) {
    using R = FirmwarePackageManifest;
    // firmwareVersion and signing are JSON objects of their own, described by the two overloads
    // above.
    return json::record<R>(
        "FirmwarePackageManifest", json::field("format", &R::format), json::field("formatVersion", &R::formatVersion),
        json::field("product", &R::product), json::field("productCode", &R::productCode),
        json::field("manufacturer", &R::manufacturer), json::field("vid", &R::vid), json::field("pid", &R::pid),
        json::field("firmwareVersion", &R::firmwareVersion), json::field("hardwareRevMin", &R::hardwareRevMin),
        json::field("hardwareRevMax", &R::hardwareRevMax), json::field("loadAddress", &R::loadAddress),
        json::field("slot", &R::slot), json::field("imageSize", &R::imageSize),
        json::field("transportSize", &R::transportSize), json::field("crc32", &R::crc32),
        json::field("sha256", &R::sha256), json::field("transportSha256", &R::transportSha256),
        json::field("updateMode", &R::updateMode), json::field("layoutProfile", &R::layoutProfile),
        json::field("imageCrc32", &R::imageCrc32), json::field("transportCrc32", &R::transportCrc32),
        json::field("signedSize", &R::signedSize), json::field("securityVersion", &R::securityVersion),
        json::field("signing", &R::signing), json::field("descriptorSha256", &R::descriptorSha256));
}

// The whole `manifest.json` entry; the error is the JSON reader's text with line and column.
Result<FirmwarePackageManifest> read_firmware_package_manifest(std::string_view bytes);

}  // namespace velko::firmware
