/*
 * Pins the decoding, hashing and signature helpers to known values and to input they must refuse.
 * Each accepted Base64 text is also encoded back. The signature test starts from one valid vector,
 * then alters one element at a time and expects refusal; its key and signature go through
 * hex_decode first, so it rests on that function too.
 */
#include "core/base64.h"
#include "core/ed25519.h"
#include "core/hex.h"
#include "core/sha256.h"

#include <gtest/gtest.h>

namespace velko {
namespace {

// Takes value() without a check, so the text must be valid hex of even length.
std::vector<std::uint8_t> bytes_of(std::string_view hex) { return hex_decode(hex).value(); }

TEST(Base64, DecodesOnlyTheCanonicalText) {
    const std::vector<std::pair<std::string, std::string>> good = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [text, plain] : good) {
        auto r = base64_decode(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(std::string(r->begin(), r->end()), plain) << text;
        EXPECT_EQ(base64_encode(plain), text);
    }
    // Zh== is refused for its unused bits: h is 33, binary 100001, and its low four bits fall
    // outside the single byte. In Zg== the g is 32, binary 100000, so they are zero. Zm9= fails
    // the same way against Zm8=.
    const std::vector<std::string> bad = {
        "Zg", "Zg=", "Zh==", "Zm9=", "Zg==\n", "Zm9v\n", " Zm9v", "Zm 9v", "Z-8=", "Z_8=", "Zg=a", "=Zg=", "Zg===",
        "Zg==Zg==", "Zm9v====",
        // Bytes above 0x7F, which libsodium's decoder alone would take for letters.
        "\xff" "AAA", "Zm\x80v", "Zg\xc3\xa7",
    };
    for (const std::string& text : bad) EXPECT_FALSE(base64_decode(text)) << text;
}

TEST(Hex, LowerCaseOnly) {
    const std::uint8_t b[] = {0x00, 0xAB, 0xFF};
    EXPECT_EQ(hex_lower(b), "00abff");
    EXPECT_EQ(hex_lower(std::span<const std::uint8_t>{}), "");
    EXPECT_TRUE(is_hex_lower("00abff", 6));
    EXPECT_FALSE(is_hex_lower("00ABFF", 6));
    EXPECT_FALSE(is_hex_lower("00abf", 6));
    EXPECT_FALSE(is_hex_lower("00abfg", 6));
    EXPECT_FALSE(hex_decode("abc"));
    EXPECT_FALSE(hex_decode("zz"));
}

TEST(Sha256, KnownDigestsOneShotAndStreaming) {
    EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 stream;
    const std::string chunk(1000, 'a');
    // A thousand updates of 1000 bytes hash one million letters. 1000 is no multiple of SHA-256's
    // 64-byte block, so partial blocks must carry over between calls.
    for (int i = 0; i < 1000; ++i) stream.update(chunk);
    EXPECT_EQ(stream.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // After finish the object starts afresh.
    EXPECT_EQ(stream.update(std::string_view("ab")).update(std::string_view("c")).finish_hex(),
              sha256_hex(std::string_view("abc")));
}

// RFC 8032 section 7.1, test 2 (one-byte message 0x72).
const char* kPublic = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const char* kSignature =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

TEST(Ed25519, VerifiesRfcVectorAndRefusesEveryChange) {
    const auto pk = bytes_of(kPublic);
    const auto sig = bytes_of(kSignature);
    const std::uint8_t message[] = {0x72};
    ASSERT_TRUE(ed25519_public_key_valid(pk));
    EXPECT_TRUE(ed25519_verify(sig, message, pk));

    const std::uint8_t other[] = {0x73};
    EXPECT_FALSE(ed25519_verify(sig, other, pk));
    // Bytes 0 and 31 lie in R, 32 and 63 in S, so a flipped bit at either end of both halves must
    // be noticed.
    for (std::size_t i : {0u, 31u, 32u, 63u}) {
        auto changed = sig;
        changed[i] ^= 0x01;
        EXPECT_FALSE(ed25519_verify(changed, message, pk)) << i;
    }
    // S + L is the same scalar modulo L, but not below L.
    const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    auto malleated = sig;
    unsigned carry = 0;
    // Adds little-endian, carrying into the next byte: 0x08 + 0xed gives 0xf5 without a carry,
    // then 0x5a + 0xd3 gives 0x12d, so 0x2d is stored and 1 carried.
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = malleated[32 + i] + order[i] + carry;
        malleated[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    EXPECT_FALSE(ed25519_verify(malleated, message, pk));

    EXPECT_FALSE(ed25519_verify(std::span(sig).first(63), message, pk));
    EXPECT_FALSE(ed25519_verify(sig, message, std::span(pk).first(31)));
}

TEST(Ed25519, PublicKeyMustBeAUsablePoint) {
    // This encodes y = 1, the neutral point, which is a well-formed encoding but has small order.
    // With all bits set, y exceeds the field prime, and 31 bytes are too short for a key.
    std::vector<std::uint8_t> identity(32, 0);
    identity[0] = 1;
    EXPECT_FALSE(ed25519_public_key_valid(identity));
    EXPECT_FALSE(ed25519_public_key_valid(std::vector<std::uint8_t>(32, 0xFF)));
    EXPECT_FALSE(ed25519_public_key_valid(std::vector<std::uint8_t>(31, 1)));
}

}  // namespace
}  // namespace velko
