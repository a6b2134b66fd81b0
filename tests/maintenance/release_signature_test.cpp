/*
 * Tests that a release signature is checked over the canonical JSON of the payload, with the key
 * that the key id names. Tests build or edit a JSON document, sign it with a test key, turn it
 * into text and parse that into the envelope the verifier takes, so parser, canonical writer and
 * verifier run as one chain. Edits made after signing leave the old signature in place, which is
 * how the payload faults arise. Vectors from node and a table for the JSON writer check single
 * links of the chain.
 */
#include "maintenance/release_signature.h"
#include "release_documents.h"

#include "core/base64.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velko::maintenance {
namespace {

using testing::ReleaseDocument;
using testing::TestKey;

// A file that cannot be opened reads as empty text, which is not valid JSON, so it ends in the
// throw too. Binary mode keeps the bytes as stored.
json::Value load_vectors() {
    std::ifstream in(testing::release_document_vectors_path(), std::ios::binary);
    auto value = json::parse_value(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!value) throw std::runtime_error(value.message());
    return *value;
}

// The factory and the verifier against node: the same canonical bytes and, Ed25519 being
// deterministic, the same signature for the same key.
TEST(ReleaseDocumentVectors, FactoryAndVerifierAgreeWithNode) {
    // Named so that it outlives the loops, which hold references into it.
    const json::Value vectors = load_vectors();
    for (const json::Value& key : vectors.find("keys")->as_array()) {
        const auto seed = static_cast<std::uint8_t>(key.find("seed")->as_number().as_unsigned());
        EXPECT_EQ(TestKey(seed).public_key_base64(), key.find("publicKey")->as_string()) << "seed " << int(seed);
    }
    for (const json::Value& vector : vectors.find("documents")->as_array()) {
        const std::string& name = vector.find("name")->as_string();
        const std::string& text = vector.find("document")->as_string();
        const std::string& canonical = vector.find("canonicalPayload")->as_string();
        auto parsed = json::parse_value(text);
        ASSERT_TRUE(parsed) << name;
        ReleaseDocument document(*parsed);
        EXPECT_EQ(document.canonical_payload(), canonical) << name;
        // Copied before sign() puts a new value in the document.
        const std::string node_signature = parsed->find("signature")->find("value")->as_string();
        const std::string key_id = parsed->find("signature")->find("keyId")->as_string();
        const auto seed = static_cast<std::uint8_t>(vector.find("seed")->as_number().as_unsigned());
        document.sign(TestKey(seed), key_id);
        EXPECT_EQ(document.value().find("signature")->find("value")->as_string(), node_signature) << name;

        // Searching back from position 0 can match only at the start, so this is a prefix test.
        // Documents with other key ids stop here, after the comparisons above.
        if (key_id.rfind("app-release-", 0) != 0) continue;
        auto envelope = parse_app_release_envelope(text);
        ASSERT_TRUE(envelope) << name << ": " << envelope.message();
        // Written from the typed envelope, not the JSON tree, so a member the parser lost or
        // altered would differ from node's bytes.
        auto message = canonical_release_payload(*envelope);
        ASSERT_TRUE(message) << name;
        EXPECT_EQ(*message, canonical) << name;
        auto verified = verify_app_release_signature(*envelope, testing::app_release_test_keys().view());
        EXPECT_TRUE(verified) << name << ": " << verified.message();
    }
}

// Goes through text so that the parser takes part. It throws when parsing fails, so an unreadable
// document never counts as a refused signature.
AppReleaseEnvelope read(const ReleaseDocument& document) {
    auto envelope = parse_app_release_envelope(document.text());
    if (!envelope) throw std::runtime_error(envelope.message());
    return *envelope;
}

Result<void> verify(const ReleaseDocument& document) {
    return verify_app_release_signature(read(document), testing::app_release_test_keys().view());
}

ReleaseDocument signed_release() { return std::move(ReleaseDocument::app_release().sign(TestKey(1), "app-release-production-1")); }

// Key 1 is the active key and key 2 the successor; each verifies under its own key id.
TEST(ReleaseSignature, ActiveAndSuccessorKeysVerifyAlike) {
    EXPECT_TRUE(verify(signed_release()));
    auto successor = ReleaseDocument::app_release().sign(TestKey(2), "app-release-production-2");
    EXPECT_TRUE(verify(successor));
}

TEST(ReleaseSignature, WhitespaceMemberOrderAndNullVersusAbsentDoNotMatter) {
    auto document = ReleaseDocument::app_release().set("payload.expiresAt", nullptr);
    document.sign(TestKey(1), "app-release-production-1");
    // The same payload without the member, members reversed and pretty-printed.
    auto reordered = document;
    // The copy keeps the signature made over the null member. It still verifies because the
    // canonical payload writes an absent optional member as null.
    reordered.remove("payload.expiresAt");
    json::Object& members = reordered.value().find("payload")->as_object();
    std::reverse(members.begin(), members.end());
    auto envelope = parse_app_release_envelope(reordered.pretty() + "\n");
    ASSERT_TRUE(envelope) << envelope.message();
    EXPECT_EQ(canonical_release_payload(*envelope).value(), canonical_release_payload(read(document)).value());
    EXPECT_TRUE(verify_app_release_signature(*envelope, testing::app_release_test_keys().view()));
}

TEST(ReleaseSignature, SignedMessageHasTheDocumentedMemberOrder) {
    auto message = canonical_release_payload(read(ReleaseDocument::app_release().remove("payload.releaseNotes")));
    ASSERT_TRUE(message);
    std::vector<std::size_t> positions;
    // The quotes keep a key from matching inside a longer one. The members of artifact come before
    // channel because the nested object is written in place.
    for (const char* key : {"\"arch\"", "\"artifact\"", "\"authenticodeRequired\"", "\"sarvoSignature\"", "\"sha256\"",
                            "\"size\"", "\"url\"", "\"channel\"", "\"expiresAt\"", "\"installPolicy\"",
                            "\"minAgentVersion\"", "\"publishedAt\"", "\"releaseId\"", "\"releaseNotes\":null",
                            "\"rolloutPercent\"", "\"target\"", "\"version\""})
        positions.push_back(message->find(key));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << *message;
    // A missing key gives npos, the largest size_t, so with the last key missing the list would
    // still be sorted.
    EXPECT_EQ(std::count(positions.begin(), positions.end(), std::string::npos), 0) << *message;
}

struct FaultCase {
    // Becomes part of the gtest name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Runs on a document already signed with key 1. The result must still parse, or read() throws
    // before a message can be compared.
    std::function<void(ReleaseDocument&)> change;
    const char* message;
};

class SignatureFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SignatureFaults, AreRefusedWithTheirOwnText) {
    ReleaseDocument document = signed_release();
    GetParam().change(document);
    auto verified = verify(document);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.message(), GetParam().message);
}

std::string signature_value(const ReleaseDocument& d) { return d.value().find("signature")->find("value")->as_string(); }

// S + L: the same point equation holds for a verifier that does not insist on S < L.
std::string with_s_plus_order(const std::string& value) {
    static const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    auto bytes = base64_decode(value).value();
    unsigned carry = 0;
    // Bytes 32 to 63 hold S, least significant byte first, so the carry runs upwards: a sum of 300
    // stores 44 and carries 1. With S below L the top sum is at most 0x10 + 0x10 + 1, so no carry
    // is lost at the end.
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = bytes[32 + i] + order[i] + carry;
        bytes[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    return base64_encode(bytes);
}

// Key ids match exactly, case included, and the id alone picks the key: a signature by key 2 under
// the id of key 1 is refused although key 2 is in the keyring. Base64 of 64 bytes is 88 characters
// with two of padding, so keeping 86 drops just the padding. 65 bytes also give 88 characters, so
// the decoded length has to be checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureFaults,
    ::testing::Values(
        FaultCase{"unknown_key_id", [](auto& d) { d.set("signature.keyId", "app-release-production-3"); },
                  "release key id güvenilir anahtar listesinde değil"},
        FaultCase{"key_id_in_capitals", [](auto& d) { d.set("signature.keyId", "App-Release-Production-1"); },
                  "release key id güvenilir anahtar listesinde değil"},
        FaultCase{"value_without_padding",
                  [](auto& d) { d.set("signature.value", signature_value(d).substr(0, 86)); }, "release imzası base64 değil"},
        FaultCase{"value_with_line_feed", [](auto& d) { d.set("signature.value", signature_value(d) + "\n"); },
                  "release imzası base64 değil"},
        FaultCase{"value_url_safe",
                  [](auto& d) {
                      std::string v = signature_value(d);
                      for (char& c : v) c = c == '+' ? '-' : c == '/' ? '_' : c;
                      // A signature without plus or solidus would come through unchanged, so a
                      // minus is forced in to leave the standard alphabet.
                      if (v == signature_value(d)) v[0] = '-';
                      d.set("signature.value", v);
                  },
                  "release imzası base64 değil"},
        FaultCase{"value_63_bytes", [](auto& d) { d.set("signature.value", base64_encode(std::string(63, 'x'))); },
                  "release imzası 64 bayt değil"},
        FaultCase{"value_65_bytes", [](auto& d) { d.set("signature.value", base64_encode(std::string(65, 'x'))); },
                  "release imzası 64 bayt değil"},
        FaultCase{"payload_member_changed", [](auto& d) { d.set("payload.artifact.size", 1048577); },
                  "release zarfı imzası doğrulanamadı"},
        FaultCase{"optional_member_dropped", [](auto& d) { d.remove("payload.releaseNotes"); },
                  "release zarfı imzası doğrulanamadı"},
        FaultCase{"signature_bit_flipped",
                  [](auto& d) {
                      auto bytes = base64_decode(signature_value(d)).value();
                      // The value stays 64 bytes of valid base64, so the refusal comes from the
                      // signature check and not from the format checks before it.
                      bytes[10] ^= 1;
                      d.set("signature.value", base64_encode(bytes));
                  },
                  "release zarfı imzası doğrulanamadı"},
        FaultCase{"s_plus_group_order", [](auto& d) { d.set("signature.value", with_s_plus_order(signature_value(d))); },
                  "release zarfı imzası doğrulanamadı"},
        FaultCase{"signed_by_the_other_key",
                  [](auto& d) { d.sign(TestKey(2), "app-release-production-1"); }, "release zarfı imzası doğrulanamadı"}),
    [](const auto& info) { return info.param.name; });

// Only the payload is signed. Changes to these fields pass here and are refused by
// validate_app_release, so a good signature does not replace that check.
TEST(ReleaseSignature, UnsignedFieldsAreOutsideTheMessage) {
    auto document = signed_release();
    document.set("schemaVersion", "something-else").set("signature.algorithm", "rsa").set("signature.canonicalization", "none");
    EXPECT_TRUE(verify(document));
}

TEST(ReleaseSignature, KeyThatIsNoCurvePointIsRefused) {
    auto settings = testing::app_release_test_keys();
    // y = 2^255 - 20 is not below the field prime: no canonical point encodes as these bytes.
    std::string bad(32, '\xff');
    bad[0] = '\xec';
    bad[31] = '\x7f';
    settings.activePublicKey = base64_encode(bad);
    auto verified = verify_app_release_signature(read(signed_release()), settings.view());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.message(), "release public key geçersiz");
}

TEST(ReleaseSignature, KeyringErrorsPassUnchanged) {
    auto settings = testing::app_release_test_keys();
    // The trailing comma makes an empty second id. The release is signed with the active key and
    // is refused all the same, so a malformed successor list also stops releases that do not use
    // it.
    settings.successorKeyIds = "app-release-production-2,";
    auto verified = verify_app_release_signature(read(signed_release()), settings.view());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.message(), "app release successor key ids boş öğe içeriyor");
}

TEST(ReleaseSignature, ThisBuildWithoutMakerKeysRefusesEveryRelease) {
    // The call without settings uses the keys of the build. With an active key present the answer
    // would be another, so the test is skipped.
    if (releases::app_release_key_settings().activePublicKey) GTEST_SKIP() << "built with release keys";
    auto verified = verify_app_release_signature(read(signed_release()));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.message(), "app release active public key derlemeye eklenmemiş");
}

struct JcsCase {
    const char* name;
    json::Value value;
    const char* canonical;  // nullptr: refused with `error`
    const char* error;
};

class Jcs : public ::testing::TestWithParam<JcsCase> {};

TEST_P(Jcs, WritesOrRefuses) {
    std::string out;
    // After a refusal only the message is checked, so nothing is promised about what out then
    // holds.
    auto written = write_jcs_value(GetParam().value, out);
    if (GetParam().canonical) {
        ASSERT_TRUE(written) << written.message();
        EXPECT_EQ(out, GetParam().canonical);
    } else {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.message(), GetParam().error);
    }
}

// Keys sort by byte value, so B (0x42) precedes a (0x61), and a prefix precedes the longer key.
// 18446744073709551615, the largest unsigned 64-bit value, keeps its digits, which a double could
// not. 1.0 is refused though it is whole: the kind of number decides, not its value. Newline and
// tab take short escapes and 0x1f a numeric one, while 0x7f, the solidus and ç stay as they are.
// Non-ASCII text is refused in keys, nested ones included, but allowed in values.
INSTANTIATE_TEST_SUITE_P(
    Cases, Jcs,
    ::testing::Values(
        JcsCase{"members_sorted", json::Value::object().add("b", 1).add("a", json::Value::array({true, nullptr, "x"})),
                R"({"a":[true,null,"x"],"b":1})", nullptr},
        JcsCase{"upper_before_lower_prefix_first", json::Value::object().add("ab", 1).add("a", 2).add("B", 3),
                R"({"B":3,"a":2,"ab":1})", nullptr},
        JcsCase{"integers", json::Value::array({0, -5, json::Number::from_unsigned(18446744073709551615u)}),
                "[0,-5,18446744073709551615]", nullptr},
        JcsCase{"escapes", json::Value("\n\t\x1f\x7f/ç"), "\"\\n\\t\\u001f\x7f/ç\"", nullptr},
        JcsCase{"floating_point", json::Value::array({1.0}), nullptr, "JCS release mesajı kayan nokta içeremez"},
        JcsCase{"non_ascii_key_nested", json::Value::array({json::Value::object().add("é", 1)}), nullptr,
                "JCS release anahtarları ASCII olmalı"},
        JcsCase{"non_ascii_string_value", json::Value::object().add("e", "é"), "{\"e\":\"é\"}", nullptr}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velko::maintenance
