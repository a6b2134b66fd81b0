/*
 * Checks that a release's payload was signed by a key from the build's keyring. The settings-free
 * overload supplies this build's settings to the other one, which picks the key and passes it to
 * the single-key check, where the message is rebuilt from the parsed record.
 */
#include "maintenance/release_signature.h"

#include "core/base64.h"
#include "core/ed25519.h"

namespace velko::maintenance {

Result<void> write_jcs_value(const json::Value& value, std::string& out) { return json::write_canonical(value, out); }

Result<std::string> canonical_release_payload(const AppReleaseEnvelope& envelope) {
    std::string message;
    // Only the payload is signed; the schema version and the signature block, `keyId` included,
    // lie outside the message.
    VELKO_TRY_VOID(write_jcs_value(app_release_payload_to_value(envelope.payload), message));
    return message;
}

Result<void> verify_envelope_signature(const AppReleaseEnvelope& envelope, const releases::PublicKey& key) {
    auto signature = base64_decode(envelope.signature.value);
    if (!signature) return make_error("release imzası base64 değil");
    if (signature->size() != 64) return make_error("release imzası 64 bayt değil");
    // Testing the key first keeps an unusable key from being reported as a failed signature.
    if (!ed25519_public_key_valid(key)) return make_error("release public key geçersiz");
    VELKO_TRY(std::string message, canonical_release_payload(envelope));
    if (!ed25519_verify(*signature, message, key)) return make_error("release zarfı imzası doğrulanamadı");
    return {};
}

Result<void> verify_app_release_signature(const AppReleaseEnvelope& envelope, const releases::ReleaseKeySettings& settings) {
    VELKO_TRY(releases::ReleaseKeyring keyring, releases::build_release_keyring(releases::kAppReleaseKeyringLabel, settings));
    const releases::ReleaseKeyEntry* entry = releases::find_release_key(keyring, envelope.signature.keyId);
    // The document's `keyId` can only select a listed key, never supply one.
    if (entry == nullptr) return make_error("release key id güvenilir anahtar listesinde değil");
    return verify_envelope_signature(envelope, entry->publicKey);
}

Result<void> verify_app_release_signature(const AppReleaseEnvelope& envelope) {
    return verify_app_release_signature(envelope, releases::app_release_key_settings());
}

}  // namespace velko::maintenance
