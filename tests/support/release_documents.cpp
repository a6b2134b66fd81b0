/*
 * Builds release documents as JSON values, changes them by dotted paths and signs them with
 * Ed25519 keys made from one repeated seed byte. set_member() and remove_member() both reach the
 * parent through walk(), and the chainable set() and remove() of ReleaseDocument call them. sign()
 * signs the canonical text of the payload member and stores the result in the signature member, so
 * a payload changed afterwards needs another sign().
 */
#include "release_documents.h"

#include "core/base64.h"
#include "velko/build_settings.h"

#include <sodium.h>
#include <stdexcept>

namespace velko::testing {
namespace {

// Splits "a.b.c" into the parent's path and the last name.
json::Value* walk(json::Value& root, std::string_view path, std::string& last, bool create) {
    json::Value* node = &root;
    for (;;) {
        const std::size_t dot = path.find('.');
        // Without a further dot the parent is reached. For "payload.artifact.size" the loop steps
        // into payload, then artifact, and returns artifact with last = "size"; a path with no dot
        // returns the root.
        if (dot == std::string_view::npos) {
            last = std::string(path);
            return node;
        }
        const std::string name(path.substr(0, dot));
        json::Value* next = node->find(name);
        if (next == nullptr) {
            if (!create) throw std::invalid_argument("no member " + name);
            node->set(name, json::Value::object());
            // Looked up again because the walk has to go on inside the member as stored in the
            // parent.
            next = node->find(name);
        }
        node = next;
        path.remove_prefix(dot + 1);
    }
}

}  // namespace

void set_member(json::Value& document, std::string_view path, json::Value value) {
    std::string last;
    walk(document, path, last, true)->set(last, std::move(value));
}

void remove_member(json::Value& document, std::string_view path) {
    std::string last;
    // A missing last name erases nothing and is no error, unlike a missing parent.
    std::erase_if(walk(document, path, last, false)->as_object(), [&](const json::Member& m) { return m.key == last; });
}

TestKey::TestKey(std::uint8_t seed_byte) {
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is an error and a test can make several keys.
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    std::array<std::uint8_t, 32> seed;
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
}

std::string TestKey::public_key_base64() const { return base64_encode(public_key_); }

std::array<std::uint8_t, 64> TestKey::sign(std::string_view message) const {
    std::array<std::uint8_t, 64> signature{};
    // An Ed25519 signature is always 64 bytes long, so the length output is passed as null. The
    // same key and message give the same signature each time.
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key_.data());
    return signature;
}

std::string TestKey::sign_base64(std::string_view message) const { return base64_encode(sign(message)); }

// The result points into this object's strings, so the settings must outlive it; a view taken from
// a temporary dangles after the full expression.
releases::ReleaseKeySettings TestKeySettings::view() const {
    // The return type is spelled out because the two returns have different types and could not be
    // deduced.
    auto as_view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
        if (!text) return std::nullopt;
        return std::string_view(*text);
    };
    return {as_view(activeKeyId), as_view(activePublicKey), as_view(successorKeyIds), as_view(successorPublicKeys)};
}

TestKeySettings app_release_test_keys() {
    return {"app-release-production-1", TestKey(1).public_key_base64(), "app-release-production-2",
            TestKey(2).public_key_base64()};
}

TestKeySettings firmware_release_test_keys() {
    return {"firmware-release-production-1", TestKey(3).public_key_base64(), "firmware-release-production-2",
            TestKey(4).public_key_base64()};
}

ReleaseDocument::ReleaseDocument(json::Value document, std::string payload_key, std::string signature_key)
    : document_(std::move(document)), payload_key_(std::move(payload_key)), signature_key_(std::move(signature_key)) {}

ReleaseDocument ReleaseDocument::app_release() {
    const std::string host(build::kMakerHost);
    json::Value artifact = json::Value::object()
                               .add("url", "https://downloads." + host + "/helmdeck/1.3.0/velko-helmdeck-setup.exe")
                               .add("size", 1048576)
                               .add("sha256", std::string(64, 'a'))
                               .add("sarvoSignature", "c2lnbmF0dXJl")
                               .add("authenticodeRequired", false);
    // publishedAt and expiresAt are fixed texts, so code that compares them with a clock needs one
    // set between the two.
    json::Value payload = json::Value::object()
                              .add("releaseId", "helmdeck-1.3.0-stable")
                              .add("channel", "stable")
                              .add("version", "1.3.0")
                              .add("publishedAt", "2026-03-01T12:00:00Z")
                              .add("expiresAt", "2026-04-01T12:00:00Z")
                              .add("target", "windows")
                              .add("arch", "x86_64")
                              .add("minAgentVersion", "1.2.0")
                              .add("rolloutPercent", 100)
                              .add("installPolicy", "stage-and-apply-before-next-gui-launch")
                              .add("releaseNotes", "Kalibrasyon iyileştirmeleri")
                              .add("artifact", std::move(artifact));
    json::Value signature = json::Value::object()
                                .add("algorithm", "ed25519")
                                .add("keyId", "app-release-production-1")
                                .add("canonicalization", "RFC8785")
                                .add("value", "");
    return ReleaseDocument(json::Value::object()
                               .add("schemaVersion", "velko-app-release/v1")
                               .add("payload", std::move(payload))
                               .add("signature", std::move(signature)));
}

ReleaseDocument& ReleaseDocument::set(std::string_view path, json::Value value) {
    set_member(document_, path, std::move(value));
    return *this;
}

ReleaseDocument& ReleaseDocument::remove(std::string_view path) {
    remove_member(document_, path);
    return *this;
}

std::string ReleaseDocument::canonical_payload() const {
    const json::Value* payload = document_.find(payload_key_);
    if (payload == nullptr) throw std::invalid_argument("document without " + payload_key_);
    // A payload with no canonical form throws the same exception type as a missing payload, with
    // the converter's message.
    auto text = json::to_canonical(*payload);
    if (!text) throw std::invalid_argument(text.message());
    return *text;
}

ReleaseDocument& ReleaseDocument::sign(const TestKey& key, std::string_view key_id) {
    // Taken before the signature changes, so a document without a payload throws with its old
    // signature intact.
    const std::string message = canonical_payload();
    set(signature_key_ + ".keyId", std::string(key_id));
    set(signature_key_ + ".value", key.sign_base64(message));
    return *this;
}

std::filesystem::path release_document_vectors_path() { return VELKO_RELEASE_DOCUMENT_VECTORS; }

}  // namespace velko::testing
