/*
 * Exercises parse_app_release_envelope on JSON text put together from small pieces. payload_with
 * builds the payload around an artifact, envelope_with wraps it with a fixed signature, and
 * error_of reduces a parse to its error text. The first test covers what is accepted and how it is
 * written back, the second what is refused and with which message. The signature value and digest
 * are short placeholders that still parse, so these tests concern the shape of the document and
 * not its cryptography.
 */
#include "maintenance/app_release.h"

#include <gtest/gtest.h>

namespace velko::maintenance {
namespace {

// Parsing accepts "ab" as sha256, so the length of a digest is not checked at this stage. A test
// replaces this whole text to try another artifact.
const std::string kArtifact =
    R"({"url":"https://velko.test/a.exe","size":1000,"sha256":"ab","sarvoSignature":"c2ln","authenticodeRequired":false})";
const std::string kSignature = R"({"algorithm":"ed25519","keyId":"k1","canonicalization":"RFC8785","value":"AAAA"})";

// Both arguments are pasted in verbatim. Non-empty extra_members must end with a comma because the
// artifact member follows directly, while an empty string leaves valid JSON. The artifact may be
// null or even cut-off text, which the refusal cases rely on.
std::string payload_with(const std::string& extra_members, const std::string& artifact = kArtifact) {
    return R"({"releaseId":"rel-1","channel":"stable","version":"1.2.26","publishedAt":"2026-03-01T12:00:00Z",)"
           R"("target":"windows","arch":"x86_64","installPolicy":"p",)" +
           extra_members + R"("artifact":)" + artifact + "}";
}

std::string envelope_with(const std::string& payload) {
    return R"({"schemaVersion":"velko-app-release/v1","payload":)" + payload + R"(,"signature":)" + kSignature + "}";
}

// An empty string means the text parsed. Expected errors are non-empty, so a document that is
// accepted by mistake fails the comparison.
std::string error_of(const std::string& text) {
    auto result = parse_app_release_envelope(text);
    return result.ok() ? "" : result.message();
}

TEST(AppReleaseEnvelope, OptionalMembersAndRoundTrip) {
    auto absent = parse_app_release_envelope(envelope_with(payload_with("")));
    auto null = parse_app_release_envelope(envelope_with(payload_with(R"("expiresAt":null,"rolloutPercent":null,)")));
    ASSERT_TRUE(absent.ok()) << absent.message();
    ASSERT_TRUE(null.ok()) << null.message();
    // Compares the whole envelopes, so an explicit null must leave no trace that a missing member
    // would not.
    EXPECT_EQ(*absent, *null);
    EXPECT_FALSE(absent->payload.expiresAt.has_value());

    // 255 is the largest rollout value that fits; 256 is refused in the next test. The non-ASCII
    // release notes must also survive being written and read again.
    auto full = parse_app_release_envelope(envelope_with(payload_with(
        R"("expiresAt":"2026-04-01T00:00:00Z","minAgentVersion":"1.2.0","rolloutPercent":255,"releaseNotes":"çok iyi",)")));
    ASSERT_TRUE(full.ok()) << full.message();
    EXPECT_EQ(full->payload.rolloutPercent, 255);
    const std::string written = json::to_pretty(*full);
    auto again = parse_app_release_envelope(written);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(*again, *full);
    // A find result of 0 means the text starts this way, which pins the two-space indent and the
    // member order. A miss gives npos and fails too.
    EXPECT_EQ(written.find("{\n  \"schemaVersion\": \"velko-app-release/v1\",\n  \"payload\": {\n    \"releaseId\""), 0u)
        << written;

    // Absent optional members are written as null, in the signed value too.
    const auto value = app_release_payload_to_value(absent->payload);
    ASSERT_NE(value.find("expiresAt"), nullptr);
    EXPECT_TRUE(value.find("expiresAt")->is_null());
    // Eight members come from payload_with and four are optional (expiresAt, minAgentVersion,
    // rolloutPercent, releaseNotes), which makes 12 even though this payload left the four out.
    EXPECT_EQ(value.as_object().size(), 12u);
    EXPECT_EQ(value.find("artifact")->as_object().size(), 5u);

    // The array form reads like the object form.
    auto array = parse_app_release_envelope(
        R"(["velko-app-release/v1",)" + payload_with("") + "," + kSignature + "]\n");
    // Array elements are taken by position: schema version, payload, signature. The newline after
    // the closing bracket is allowed, whereas other trailing text is refused below.
    ASSERT_TRUE(array.ok()) << array.message();
    EXPECT_EQ(*array, *absent);
}

// Several texts are broken after the value under test, such as an artifact that stops after its
// size or a payload that is never closed. They still give the listed error because parsing stops
// at the first fault it meets. With several members missing, channel is the one reported.
TEST(AppReleaseEnvelope, RefusedDocuments) {
    struct Case {
        const char* what;
        std::string text;
        // Only the beginning of the message, so most cases can leave out the line and column that
        // follow.
        std::string error;
    } cases[] = {
        {"empty object", "{}", "missing field `schemaVersion` at line 1 column 2"},
        {"duplicate after null", envelope_with(payload_with(R"("expiresAt":null,"expiresAt":"x",)")),
         "duplicate field `expiresAt`"},
        {"rollout 256", envelope_with(payload_with(R"("rolloutPercent":256,)")), "invalid value: integer `256`, expected u8"},
        {"rollout -1", envelope_with(payload_with(R"("rolloutPercent":-1,)")), "invalid value: integer `-1`, expected u8"},
        {"rollout 50.0", envelope_with(payload_with(R"("rolloutPercent":50.0,)")),
         "invalid type: floating point `50.0`, expected u8"},
        {"rollout string", envelope_with(payload_with(R"("rolloutPercent":"50",)")),
         "invalid type: string \"50\", expected u8"},
        {"size -1", envelope_with(payload_with("", R"({"url":"u","size":-1,)")), "invalid value: integer `-1`, expected u64"},
        {"authenticode 0",
         envelope_with(payload_with("", R"({"url":"u","size":1,"sha256":"s","sarvoSignature":"x","authenticodeRequired":0})")),
         "invalid type: integer `0`, expected a boolean"},
        {"release id null", R"({"schemaVersion":"s","payload":{"releaseId":null)", "invalid type: null, expected a string"},
        {"artifact null", envelope_with(payload_with("", "null")), "invalid type: null, expected struct AppReleaseArtifact"},
        {"extra key in artifact", envelope_with(payload_with("", R"({"notes":1})")),
         "unknown field `notes`, expected one of `url`, `size`, `sha256`, `sarvoSignature`, `authenticodeRequired`"},
        {"key in another case", R"({"SchemaVersion":"x"})", "unknown field `SchemaVersion`"},
        {"two elements", R"(["velko-app-release/v1",)" + payload_with("") + "]",
         "invalid length 2, expected struct AppReleaseEnvelope with 3 elements"},
        {"four elements", R"(["velko-app-release/v1",)" + payload_with("") + "," + kSignature + ",1]", "trailing characters"},
        {"byte-order mark", "\xEF\xBB\xBF" + envelope_with(payload_with("")), "expected value"},
        {"trailing byte", envelope_with(payload_with("")) + "x", "trailing characters"},
        {"missing channel and arch", R"({"schemaVersion":"s","payload":{"releaseId":"r","version":"v"}})",
         "missing field `channel`"},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(c.text);
        // A prefix match is enough here, and the case name is printed because all cases share this
        // one line.
        EXPECT_TRUE(error.starts_with(c.error)) << c.what << ": " << error;
    }
}

}  // namespace
}  // namespace velko::maintenance
