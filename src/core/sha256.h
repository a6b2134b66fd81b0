#pragma once
// SHA-256 on libsodium, one-shot and streaming.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

namespace velko {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
// The digest as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

class Sha256 {
public:
    Sha256();
    Sha256& update(std::span<const std::uint8_t> bytes);
    Sha256& update(std::string_view bytes);
    // Ends the hash; the object starts afresh afterwards.
    Sha256Digest finish();
    std::string finish_hex();

private:
    crypto_hash_sha256_state state_;
};

}  // namespace velko
