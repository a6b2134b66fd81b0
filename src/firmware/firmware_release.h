#pragma once
// The signed firmware-release document: one image for each A/B slot and an Ed25519 signature over
// the canonical form of the payload. The reader checks shape only (keys, types, widths, presence);
// the value rules and the signature live in release_checks.h.
#include "core/json.h"
#include "core/result.h"
#include "releases/release_signature_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::firmware {

using releases::ReleaseSignature;

struct FirmwareReleaseArtifact {
    std::string targetSlot;   // "slot_a" or "slot_b"
    std::string loadAddress;  // "0x..." text, parsed by check_firmware_artifact
    std::uint64_t imageSize = 0;
    std::string imageSha256;
    std::string packageUrl;
    std::uint64_t packageSize = 0;
    std::string packageSha256;
    std::string imageSignature;  // base64 of the 64-byte signature the signed image carries
    bool operator==(const FirmwareReleaseArtifact&) const = default;
};

struct FirmwareReleaseArtifacts {
    FirmwareReleaseArtifact slot_a;
    FirmwareReleaseArtifact slot_b;
    bool operator==(const FirmwareReleaseArtifacts&) const = default;
};

struct FirmwareReleasePayload {
    std::string releaseId;
    std::string productCode;
    std::vector<std::string> hardwareRevisions;
    std::string channel;
    std::string version;
    std::uint32_t securityVersion = 0;
    std::string publishedAt;
    std::optional<std::string> expiresAt;
    std::optional<std::string> minAppVersion;
    std::optional<std::string> minBootloaderVersion;
    std::uint8_t bootProtocolVersion = 0;
    std::string flashLayout;
    std::optional<std::vector<std::string>> supportedFromVersions;
    std::optional<std::uint8_t> rolloutPercent;
    bool userConsentRequired = false;
    std::optional<std::string> releaseNotes;
    FirmwareReleaseArtifacts artifacts;
    bool operator==(const FirmwareReleasePayload&) const = default;
};

struct FirmwareReleaseEnvelope {
    std::string schemaVersion;
    FirmwareReleasePayload payload;
    ReleaseSignature signature;
    bool operator==(const FirmwareReleaseEnvelope&) const = default;
};

inline auto json_record(json::For<FirmwareReleaseArtifact>) {
    using R = FirmwareReleaseArtifact;
    return json::record<R>("FirmwareReleaseArtifact", json::field("targetSlot", &R::targetSlot),
                           json::field("loadAddress", &R::loadAddress), json::field("imageSize", &R::imageSize),
                           json::field("imageSha256", &R::imageSha256), json::field("packageUrl", &R::packageUrl),
                           json::field("packageSize", &R::packageSize),
                           json::field("packageSha256", &R::packageSha256),
                           json::field("imageSignature", &R::imageSignature));
}

inline auto json_record(json::For<FirmwareReleaseArtifacts>) {
    using R = FirmwareReleaseArtifacts;
    return json::record<R>("FirmwareReleaseArtifacts", json::field("slot_a", &R::slot_a),
                           json::field("slot_b", &R::slot_b));
}

inline auto json_record(json::For<FirmwareReleasePayload>) {
    using R = FirmwareReleasePayload;
    return json::record<R>(
        "FirmwareReleasePayload", json::field("releaseId", &R::releaseId),
        json::field("productCode", &R::productCode), json::field("hardwareRevisions", &R::hardwareRevisions),
        json::field("channel", &R::channel), json::field("version", &R::version),
        json::field("securityVersion", &R::securityVersion), json::field("publishedAt", &R::publishedAt),
        json::field("expiresAt", &R::expiresAt), json::field("minAppVersion", &R::minAppVersion),
        json::field("minBootloaderVersion", &R::minBootloaderVersion),
        json::field("bootProtocolVersion", &R::bootProtocolVersion), json::field("flashLayout", &R::flashLayout),
        json::field("supportedFromVersions", &R::supportedFromVersions),
        json::field("rolloutPercent", &R::rolloutPercent),
        json::field("userConsentRequired", &R::userConsentRequired), json::field("releaseNotes", &R::releaseNotes),
        json::field("artifacts", &R::artifacts));
}

inline auto json_record(json::For<FirmwareReleaseEnvelope>) {
    using R = FirmwareReleaseEnvelope;
    return json::record<R>("FirmwareReleaseEnvelope", json::field("schemaVersion", &R::schemaVersion),
                           json::field("payload", &R::payload), json::field("signature", &R::signature));
}

// One complete release response body; the error is the reader's text with its line and column.
Result<FirmwareReleaseEnvelope> read_firmware_release_envelope(std::string_view body);

// The object whose canonical form is signed: all 17 payload keys (none as null), `artifacts` with
// its two objects of eight keys each.
json::Value firmware_release_payload_to_json(const FirmwareReleasePayload& payload);

}  // namespace velko::firmware
