/*
 * Holds an app release as plain records and describes to the JSON library how each maps to named
 * keys. A body is parsed into an AppReleaseEnvelope, and its payload can be turned back into the
 * JSON value that is signed. Nothing here judges the contents: versions, times, digests and
 * signatures stay as text for the caller to check.
 */
#pragma once
// The signed app-release document: records, readers and writers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "releases/release_signature_record.h"

namespace velko::maintenance {

using releases::ReleaseSignature;

struct AppReleaseArtifact {
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;
    std::string sarvoSignature;  // base64 of the minisign signature file text
    bool authenticodeRequired = false;
    bool operator==(const AppReleaseArtifact&) const = default;
};

// Times and versions stay text, so they are written back as received; normalizing a "Z" to
// "+00:00", for instance, would change the signed content.
struct AppReleasePayload {
    std::string releaseId;
    std::string channel;
    std::string version;
    std::string publishedAt;
    std::optional<std::string> expiresAt;
    std::string target;
    std::string arch;
    std::optional<std::string> minAgentVersion;
    // The type admits values up to 255, so parsing alone does not limit this to 100.
    std::optional<std::uint8_t> rolloutPercent;
    std::string installPolicy;
    std::optional<std::string> releaseNotes;
    AppReleaseArtifact artifact;
    bool operator==(const AppReleasePayload&) const = default;
};

// The signature sits beside the payload, which lets the payload be serialized without it.
struct AppReleaseEnvelope {
    std::string schemaVersion;
    AppReleasePayload payload;
    ReleaseSignature signature;
    bool operator==(const AppReleaseEnvelope&) const = default;
};

inline auto json_record(json::For<AppReleaseArtifact>) {
    using R = AppReleaseArtifact;
    return json::record<R>("AppReleaseArtifact", json::field("url", &R::url), json::field("size", &R::size),
                           json::field("sha256", &R::sha256), json::field("sarvoSignature", &R::sarvoSignature),
                           json::field("authenticodeRequired", &R::authenticodeRequired));
}

// A member added to the struct but not listed here is neither read nor part of the signed object.
// Renaming a key changes the signed content as well.
inline auto json_record(json::For<AppReleasePayload>) {
    using R = AppReleasePayload;
    return json::record<R>(
        "AppReleasePayload", json::field("releaseId", &R::releaseId), json::field("channel", &R::channel),
        json::field("version", &R::version), json::field("publishedAt", &R::publishedAt),
        json::field("expiresAt", &R::expiresAt), json::field("target", &R::target), json::field("arch", &R::arch),
        json::field("minAgentVersion", &R::minAgentVersion), json::field("rolloutPercent", &R::rolloutPercent),
        json::field("installPolicy", &R::installPolicy), json::field("releaseNotes", &R::releaseNotes),
        json::field("artifact", &R::artifact));
}

inline auto json_record(json::For<AppReleaseEnvelope>) {
    using R = AppReleaseEnvelope;
    return json::record<R>("AppReleaseEnvelope", json::field("schemaVersion", &R::schemaVersion),
                           json::field("payload", &R::payload), json::field("signature", &R::signature));
}

// The release endpoint's body: exactly one document, whitespace around it only.
Result<AppReleaseEnvelope> parse_app_release_envelope(std::string_view body);
// The object that is signed, every member in field order, an absent optional member as null: the 12
// payload keys, `artifact` with its 5.
json::Value app_release_payload_to_value(const AppReleasePayload& payload);

}  // namespace velko::maintenance
