#pragma once
// Ed25519 signature verification (RFC 8032, no context, no prehash) on libsodium.
#include <cstdint>
#include <span>
#include <string_view>

namespace velko {

// Initialises libsodium once for the process (thread-safe); false when it cannot be initialised,
// in which case every check here fails closed.
bool crypto_ready();

// True when the 32 bytes are the encoding of a usable Ed25519 public key: a canonical curve point in
// the prime-order subgroup. Small-order points are refused: they verify forged signatures.
bool ed25519_public_key_valid(std::span<const std::uint8_t> public_key);

// True when `signature` (64 bytes, R then S) is a valid signature of `message` by `public_key`
// (32 bytes). S must be below the group order; wrong lengths give false.
bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> public_key);
bool ed25519_verify(std::span<const std::uint8_t> signature, std::string_view message,
                    std::span<const std::uint8_t> public_key);

}  // namespace velko
