#pragma once
// Verification of minisign signatures over a stream of bytes.
//
// Only the prehashed form is verified: its Ed25519 signature covers the
// BLAKE2b-512 digest of the file, so the file is read once, piece by piece.
// The global signature binds the trusted comment to the file signature.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "core/result.h"

namespace velko::maintenance {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // algorithm "ED"; the legacy "Ed" signs the raw file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an untrusted-comment line, then the key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

class MinisignStreamVerifier {
public:
    // Fails when the signature is not prehashed or was made with another key.
    static Result<MinisignStreamVerifier> start(const MinisignPublicKey& key,
                                                const MinisignSignature& signature);
    void update(std::span<const std::uint8_t> bytes);
    // Checks the file signature over the digest, then the global signature.
    Result<void> finish();

private:
    MinisignStreamVerifier(const MinisignPublicKey& key, const MinisignSignature& signature);
    MinisignPublicKey key_;
    MinisignSignature signature_;
    crypto_generichash_state state_{};
};

}  // namespace velko::maintenance
