/*
 * Feeds bytes to libsodium's SHA-256 and returns the digest raw or as hexadecimal text. The
 * one-shot functions run a temporary Sha256 through update and finish, so both ways share one
 * path.
 */
#include "core/sha256.h"

#include "core/ed25519.h"
#include "core/hex.h"

namespace velko {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    return Sha256().update(bytes).finish();
}

Sha256Digest sha256(std::string_view bytes) { return Sha256().update(bytes).finish(); }

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_lower(sha256(bytes)); }
std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

Sha256::Sha256() {
    crypto_ready();
    crypto_hash_sha256_init(&state_);
}

Sha256& Sha256::update(std::span<const std::uint8_t> bytes) {
    crypto_hash_sha256_update(&state_, bytes.data(), bytes.size());
    return *this;
}

Sha256& Sha256::update(std::string_view bytes) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return *this;
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    crypto_hash_sha256_final(&state_, digest.data());
    // libsodium needs a fresh init after final. A second finish without an update therefore gives
    // the digest of empty input.
    crypto_hash_sha256_init(&state_);
    return digest;
}

std::string Sha256::finish_hex() { return hex_lower(finish()); }

}  // namespace velko
