/*
 * Checks Ed25519 keys and signatures with libsodium. Each check first asks crypto_ready, then
 * compares lengths, and only then hands over raw pointers, since libsodium reads a fixed number of
 * bytes from keys and signatures and is not told their sizes.
 */
#include "core/ed25519.h"

#include <sodium.h>

namespace velko {

bool crypto_ready() {
    // sodium_init is itself idempotent and thread-safe; the static keeps it to one call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool ed25519_public_key_valid(std::span<const std::uint8_t> public_key) {
    if (!crypto_ready() || public_key.size() != crypto_sign_PUBLICKEYBYTES) return false;
    return crypto_core_ed25519_is_valid_point(public_key.data()) == 1;
}

bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> public_key) {
    if (!crypto_ready() || signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

bool ed25519_verify(std::span<const std::uint8_t> signature, std::string_view message,
                    std::span<const std::uint8_t> public_key) {
    // Views the same characters as bytes without copying, so the text must match what was signed
    // byte for byte, line ends included.
    return ed25519_verify(signature,
                          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
                          public_key);
}

}  // namespace velko
