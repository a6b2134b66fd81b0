/*
 * Builds minisign key and signature text in memory with libsodium. The constructor derives an
 * Ed25519 pair from one repeated seed byte; public_key_file() and sign() then put two algorithm
 * letters and the key id before the key or signature and hand the bytes to encode(). Ed25519
 * signing is deterministic, so equal inputs give equal text.
 */
#include "support/minisign_signer.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace velko::testing {
namespace {

std::string encode(const std::uint8_t* bytes, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    // The reserved length includes the terminating NUL, which must not stay in the string: 3 bytes
    // reserve 5 characters and keep 4.
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

MinisignSigner::MinisignSigner(std::uint8_t seed_byte, std::array<std::uint8_t, 8> key_id)
    : key_id_(key_id) {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    std::array<std::uint8_t, 32> seed{};
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
}

std::string MinisignSigner::public_key_file() const {
    std::vector<std::uint8_t> line = {'E', 'd'};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), public_key_.begin(), public_key_.end());
    return "untrusted comment: minisign public key\n" + encode(line.data(), line.size()) + "\n";
}

std::string MinisignSigner::sign(std::span<const std::uint8_t> file, std::string_view trusted_comment,
                                 bool prehashed) const {
    std::vector<std::uint8_t> message;
    if (prehashed) {
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(message.data(), message.size(), file.data(), file.size(), nullptr, 0);
    } else {
        message.assign(file.begin(), file.end());
    }
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key_.data());

    std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), signature.begin(), signature.end());

    // The second signature covers the 64 raw signature bytes followed by the comment text, without
    // its "trusted comment: " label or newline, so a change to either one breaks verification.
    std::vector<std::uint8_t> global(signature.begin(), signature.end());
    global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, 64> global_signature{};
    crypto_sign_detached(global_signature.data(), nullptr, global.data(), global.size(), secret_key_.data());

    return "untrusted comment: signature from minisign secret key\n" + encode(line.data(), line.size()) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           encode(global_signature.data(), global_signature.size()) + "\n";
}

MinisignSigner updater_test_signer() { return MinisignSigner{5, {1, 1, 2, 3, 5, 8, 13, 21}}; }

std::string base64_of(std::string_view text) {
    return encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace velko::testing
