#pragma once
// The signed message of a release and the check of its detached Ed25519 signature.
//
// The message is never the bytes the server sent: the payload record is turned back into a JSON
// value and written canonically (RFC 8785, integers in full digits, floating point and non-ASCII
// keys refused), so a copy kept in the state file verifies exactly like the document received.
#include "core/json.h"
#include "core/result.h"
#include "maintenance/app_release.h"
#include "releases/release_keyring.h"

#include <string>

namespace velko::maintenance {

// Appends the canonical form of `value`; on an error `out` is partial and to be discarded.
Result<void> write_jcs_value(const json::Value& value, std::string& out);

// The canonical bytes of the envelope's payload: the signed message.
Result<std::string> canonical_release_payload(const AppReleaseEnvelope& envelope);

// Verifies the envelope's signature with one key: base64, 64 bytes, key, message, Ed25519.
Result<void> verify_envelope_signature(const AppReleaseEnvelope& envelope, const releases::PublicKey& key);

// Builds the app-release keyring from this build's settings, selects the key by `keyId` and
// verifies. The second form takes the settings (tests, tools).
Result<void> verify_app_release_signature(const AppReleaseEnvelope& envelope);
Result<void> verify_app_release_signature(const AppReleaseEnvelope& envelope, const releases::ReleaseKeySettings& settings);

}  // namespace velko::maintenance
