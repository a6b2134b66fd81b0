#pragma once
// Makes minisign public-key and signature files from a fixed seed, for tests.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velko::testing {

class MinisignSigner {
public:
    // The seed fixes the Ed25519 key; the key id is its own setting so two
    // signers can share a key but not an id, or the other way round.
    MinisignSigner(std::uint8_t seed_byte, std::array<std::uint8_t, 8> key_id);

    std::string public_key_file() const;
    // prehashed: the file's BLAKE2b-512 digest is signed ("ED"); else the raw bytes ("Ed").
    std::string sign(std::span<const std::uint8_t> file, std::string_view trusted_comment,
                     bool prehashed = true) const;

private:
    std::array<std::uint8_t, 8> key_id_;
    std::array<std::uint8_t, 32> public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
};

// The updater key the app-update tests and test builds trust.
MinisignSigner updater_test_signer();

std::string base64_of(std::string_view text);

}  // namespace velko::testing
