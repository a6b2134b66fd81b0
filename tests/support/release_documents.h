#pragma once
// Test keys from fixed seeds and a factory of signed release documents.
//
//     TestKey key(1);                                   // seed: 32 bytes of 0x01
//     auto doc = ReleaseDocument::app_release();        // a valid envelope, unsigned
//     doc.set("payload.artifact.size", 42).sign(key, "app-release-production-1");
//     std::string body = doc.text();
//     auto settings = app_release_test_keys();          // keyring settings of keys 1 and 2
//     verify_app_release_signature(envelope, settings.view());
//
// The document is a plain JSON value, so tests can break it in any way the reader must refuse.
// The canonical form used for signing is checked against node's (release_document_vectors.json).
#include "core/json.h"
#include "releases/release_keyring.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velko::testing {

class TestKey {
public:
    explicit TestKey(std::uint8_t seed_byte);
    const releases::PublicKey& public_key() const { return public_key_; }
    std::string public_key_base64() const;
    std::array<std::uint8_t, 64> sign(std::string_view message) const;
    std::string sign_base64(std::string_view message) const;

private:
    releases::PublicKey public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
};

// Owned texts behind a ReleaseKeySettings; none stays none.
struct TestKeySettings {
    std::optional<std::string> activeKeyId, activePublicKey, successorKeyIds, successorPublicKeys;
    releases::ReleaseKeySettings view() const;
};

// Key 1 as "app-release-production-1", key 2 as "app-release-production-2".
TestKeySettings app_release_test_keys();
// Key 3 as "firmware-release-production-1", key 4 as "firmware-release-production-2".
TestKeySettings firmware_release_test_keys();

// `path` is dot-separated member names ("payload.artifact.size"). Setting adds every missing member
// on the way; removing throws std::invalid_argument when a member on the way is missing.
void set_member(json::Value& document, std::string_view path, json::Value value);
void remove_member(json::Value& document, std::string_view path);

// A signed document: `payload_key` holds the signed value, `signature_key` the ReleaseSignature.
class ReleaseDocument {
public:
    explicit ReleaseDocument(json::Value document, std::string payload_key = "payload",
                             std::string signature_key = "signature");
    // The app-release envelope of the maker's channel "stable", version 1.3.0, an artifact on the
    // maker's host, every optional member present; unsigned until sign().
    static ReleaseDocument app_release();

    // set_member and remove_member on the document.
    ReleaseDocument& set(std::string_view path, json::Value value);
    ReleaseDocument& remove(std::string_view path);
    // Sets keyId and value of the signature over the canonical payload.
    ReleaseDocument& sign(const TestKey& key, std::string_view key_id);

    const json::Value& value() const { return document_; }
    json::Value& value() { return document_; }
    std::string canonical_payload() const;
    std::string text() const { return json::to_compact(document_); }
    std::string pretty() const { return json::to_pretty(document_); }

private:
    json::Value document_;
    std::string payload_key_;
    std::string signature_key_;
};

// release_document_vectors.json (made by node, see release_document_vectors.mjs).
std::filesystem::path release_document_vectors_path();

}  // namespace velko::testing
