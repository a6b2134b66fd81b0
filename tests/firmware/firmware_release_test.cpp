/*
 * Feeds JSON bodies to read_firmware_release_envelope and checks what it reads or which fault it
 * names. Cases start from the document that firmware_release_document gives: with and without
 * change it by member path, edited changes its compact text, and the array helpers turn an object
 * into positional values. Both parameterised suites end in expect_read, which matches just the
 * start of a fault. The last test also turns a read payload back into JSON and counts its keys.
 */
#include "firmware/firmware_release.h"
#include "firmware_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velko::firmware {
namespace {

using testing::firmware_release_document;
using testing::remove_member;
using testing::set_member;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Compact output matters to edited, whose patterns, such as "releaseNotes": with its colon, allow
// for no added whitespace.
std::string body_of(const json::Value& document) { return json::to_compact(document); }

// Replaces the first occurrence of `from` in the document's compact text.
std::string edited(std::string_view from, std::string_view to) {
    std::string text = body_of(firmware_release_document());
    const auto at = text.find(from);
    // A pattern that no longer occurs must stop here; returning the text unchanged would let
    // KeyWithEscapeIsTheKey pass without testing its edit.
    if (at == std::string::npos) throw std::invalid_argument(std::string(from));
    text.replace(at, from.size(), to);
    return text;
}

TEST(FirmwareReleaseDocument, ReadsEveryMemberOfTheDocument) {
    // Line breaks and blanks after the last brace must read too; SecondObjectAfterTheDocument puts
    // something other than whitespace in the same place.
    auto envelope = read_firmware_release_envelope(json::to_pretty(firmware_release_document()) + "\r\n \t\n");
    ASSERT_TRUE(envelope) << envelope.message();
    const auto& p = envelope->payload;
    EXPECT_EQ(envelope->schemaVersion, "velko-firmware-release/v2");
    EXPECT_EQ(p.hardwareRevisions, std::vector<std::string>{"0x0100"});
    EXPECT_EQ(p.securityVersion, 4u);
    EXPECT_EQ(p.rolloutPercent, std::optional<std::uint8_t>(100));
    EXPECT_EQ(p.supportedFromVersions, (std::vector<std::string>{"1.3.0", "1.4.0"}));
    EXPECT_EQ(p.releaseNotes, "Filtre gecikmesi azaltıldı");
    EXPECT_EQ(p.artifacts.slot_b.loadAddress, "0x08012000");
    EXPECT_EQ(p.artifacts.slot_a.targetSlot, "slot_a");
    EXPECT_EQ(envelope->signature.keyId, "firmware-release-production-1");
}

// document is a function, so the changed document is built when its test runs and not while the
// parameter list is put together. fault may be just the start of the message: "invalid value: "
// leaves the rest of the wording open.
struct ShapeCase {
    const char* name;
    std::function<json::Value()> document;
    const char* fault;  // empty: reads
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }


// The path is dotted from the envelope down. Cases use it both to replace a value and to add a
// key: payload.ReleaseId becomes a second key beside releaseId.
json::Value with(std::string_view path, json::Value value) {
    json::Value document = firmware_release_document();
    set_member(document, path, std::move(value));
    return document;
}
json::Value without(std::initializer_list<std::string_view> paths) {
    json::Value document = firmware_release_document();
    for (auto path : paths) remove_member(document, path);
    return document;
}

// An empty `fault` means the body reads; otherwise the reader's text begins with it and gives a position.
void expect_read(std::string_view body, std::string_view fault) {
    auto envelope = read_firmware_release_envelope(body);
    if (fault.empty()) {
        EXPECT_TRUE(envelope) << envelope.message();
    } else {
        // ASSERT returns from this helper, so the message checks below run just on a failed read;
        // it also needs the void return type.
        ASSERT_FALSE(envelope);
        EXPECT_THAT(envelope.message(), StartsWith(std::string(fault)));
        EXPECT_THAT(envelope.message(), HasSubstr(" at line "));
    }
}

class FirmwareReleaseShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FirmwareReleaseShape, ReaderAcceptsOrNamesTheFault) {
    expect_read(body_of(GetParam().document()), GetParam().fault);
}

// The number limits follow the member types. rolloutPercent is a uint8: 150 fits and reads, so a
// percentage above 100 is not refused here, while 256 and -1 are invalid values and 50.0 is the
// wrong type although it is whole. securityVersion accepts 4294967295, the largest 32-bit unsigned
// number, and refuses one more. Null counts as absence in supportedFromVersions but is a type
// fault in hardwareRevisions, where an empty array still reads. With version and releaseId both
// gone, the message names releaseId.
INSTANTIATE_TEST_SUITE_P(
    Members, FirmwareReleaseShape,
    ::testing::Values(
        ShapeCase{"KeyDifferingInCase", [] { return with("payload.ReleaseId", "x"); }, "unknown field `ReleaseId`"},
        ShapeCase{"UnlistedKeyInSlotB", [] { return with("payload.artifacts.slot_b.notes", "x"); },
                  "unknown field `notes`, expected one of `targetSlot`, `loadAddress`, `imageSize`, `imageSha256`, "
                  "`packageUrl`, `packageSize`, `packageSha256`, `imageSignature`"},
        ShapeCase{"UnlistedKeyInArtifacts", [] { return with("payload.artifacts.slot_c", json::Value::object()); },
                  "unknown field `slot_c`, expected `slot_a` or `slot_b`"},
        ShapeCase{"UnlistedKeyInSignature", [] { return with("signature.comment", "x"); },
                  "unknown field `comment`, expected one of `algorithm`, `keyId`, `canonicalization`, `value`"},
        ShapeCase{"ArtifactsWithoutSlotB", [] { return without({"payload.artifacts.slot_b"}); },
                  "missing field `slot_b`"},
        ShapeCase{"FirstAbsentRequiredMemberNamed", [] { return without({"payload.version", "payload.releaseId"}); },
                  "missing field `releaseId`"},
        ShapeCase{"EveryOptionalMemberAbsent",
                  [] {
                      // The test on absent and null members lists the same six keys, so a change
                      // to which members are optional concerns both lists.
                      return without({"payload.expiresAt", "payload.minAppVersion", "payload.minBootloaderVersion",
                                      "payload.supportedFromVersions", "payload.rolloutPercent",
                                      "payload.releaseNotes"});
                  },
                  ""},
        ShapeCase{"RolloutPercentAboveHundredStillReads", [] { return with("payload.rolloutPercent", 150); }, ""},
        ShapeCase{"RolloutPercent256", [] { return with("payload.rolloutPercent", 256); }, "invalid value: "},
        ShapeCase{"RolloutPercentNegative", [] { return with("payload.rolloutPercent", -1); }, "invalid value: "},
        ShapeCase{"RolloutPercentFraction", [] { return with("payload.rolloutPercent", 50.0); }, "invalid type: "},
        ShapeCase{"RolloutPercentQuoted", [] { return with("payload.rolloutPercent", "50"); }, "invalid type: "},
        ShapeCase{"SecurityVersionLargestU32", [] { return with("payload.securityVersion", 4294967295u); }, ""},
        ShapeCase{"SecurityVersionAboveU32", [] { return with("payload.securityVersion", 4294967296ull); },
                  "invalid value: "},
        ShapeCase{"LoadAddressAsNumber", [] { return with("payload.artifacts.slot_a.loadAddress", 134250496); },
                  "invalid type: "},
        ShapeCase{"EmptyHardwareRevisions", [] { return with("payload.hardwareRevisions", json::Value::array()); }, ""},
        ShapeCase{"NullHardwareRevisions", [] { return with("payload.hardwareRevisions", nullptr); },
                  "invalid type: null"},
        ShapeCase{"NullSupportedFromVersions", [] { return with("payload.supportedFromVersions", nullptr); }, ""},
        ShapeCase{"HardwareRevisionNotText",
                  [] { return with("payload.hardwareRevisions", json::Value::array({256})); }, "invalid type: "},
        ShapeCase{"ConsentAsText", [] { return with("payload.userConsentRequired", "true"); }, "invalid type: "},
        ShapeCase{"ArtifactsNull", [] { return with("payload.artifacts", nullptr); },
                  "invalid type: null, expected struct FirmwareReleaseArtifacts"},
        ShapeCase{"SignatureAsText", [] { return with("signature", "abc"); },
                  "invalid type: string \"abc\", expected struct ReleaseSignature"}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds finished text, so a case can carry a byte order mark, an empty body or a second object
// after the first. The text is built with the parameter list, so a throw from edited comes before
// the tests run.
struct TextCase {
    const char* name;
    std::string body;
    const char* fault;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }


class FirmwareReleaseText : public ::testing::TestWithParam<TextCase> {};

TEST_P(FirmwareReleaseText, ReaderAcceptsOrNamesTheFault) { expect_read(GetParam().body, GetParam().fault); }

// Writes the envelope as a bare array in the order schemaVersion, payload, signature. Four values
// are built and then cut: 3 drops "fourth" and reads, 2 also drops the signature and gives invalid
// length 2, and 4 keeps a surplus value that is reported as trailing characters.
std::string array_envelope(std::size_t values) {
    const json::Value document = firmware_release_document();
    json::Value array = json::Value::array({*document.find("schemaVersion"), *document.find("payload"),
                                            *document.find("signature"), "fourth"});
    array.as_array().resize(values);
    return json::to_compact(array);
}

// Replaces the payload object by its values alone. Without keys a value is known by its place, so
// this relies on the fixture listing its members in the order the reader expects.
std::string array_payload(bool complete) {
    const json::Value document = firmware_release_document();
    json::Value values = json::Value::array();
    // expiresAt becomes null but keeps its place in the array; leaving it out would shift the
    // values after it and shorten the array.
    for (const auto& member : document.find("payload")->as_object())
        values.push(member.key == "expiresAt" ? json::Value() : member.value);
    if (!complete) values.as_array().pop_back();
    json::Value envelope = document;
    set_member(envelope, "payload", std::move(values));
    return json::to_compact(envelope);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, FirmwareReleaseText,
    ::testing::Values(
        TextCase{"SecondObjectAfterTheDocument", body_of(firmware_release_document()) + "{}", "trailing characters"},
        TextCase{"EmptyBody", "", "EOF while parsing a value"},
        TextCase{"WhitespaceOnly", " \n\t\r ", "EOF while parsing a value"},
        TextCase{"ByteOrderMark", "\xEF\xBB\xBF" + body_of(firmware_release_document()), "expected value"},
        TextCase{"KeyWithEscapeIsTheKey", edited("\"releaseId\"", "\"r\\u0065leaseId\""), ""},
        TextCase{"ReleaseNotesTwice", edited("\"releaseNotes\":", "\"releaseNotes\":\"a\",\"releaseNotes\":"),
                 "duplicate field `releaseNotes`"},
        TextCase{"ReleaseNotesTwiceFirstNull", edited("\"releaseNotes\":", "\"releaseNotes\":null,\"releaseNotes\":"),
                 "duplicate field `releaseNotes`"},
        TextCase{"EnvelopeAsArray", array_envelope(3), ""},
        TextCase{"EnvelopeArrayOfTwo", array_envelope(2),
                 "invalid length 2, expected struct FirmwareReleaseEnvelope with 3 elements"},
        TextCase{"EnvelopeArrayOfFour", array_envelope(4), "trailing characters"},
        TextCase{"PayloadArray", array_payload(true), ""},
        TextCase{"PayloadArrayOfSixteen", array_payload(false),
                 "invalid length 16, expected struct FirmwareReleasePayload with 17 elements"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareReleaseDocument, AbsentAndNullOptionalMembersGiveTheSameValueWithAllKeys) {
    json::Value absent = firmware_release_document();
    json::Value null = firmware_release_document();
    for (const char* key :
         {"expiresAt", "minAppVersion", "minBootloaderVersion", "supportedFromVersions", "rolloutPercent", "releaseNotes"}) {
        remove_member(absent, std::string("payload.") + key);
        set_member(null, std::string("payload.") + key, nullptr);
    }
    auto a = read_firmware_release_envelope(body_of(absent));
    auto b = read_firmware_release_envelope(body_of(null));
    ASSERT_TRUE(a && b);
    const json::Value value = firmware_release_payload_to_json(a->payload);
    EXPECT_EQ(value, firmware_release_payload_to_json(b->payload));
    // One input lacks the six optional members and the other has them as null, yet the output
    // carries all 17 payload keys, six of them null.
    ASSERT_EQ(value.as_object().size(), 17u);
    int nulls = 0;
    for (const auto& member : value.as_object()) nulls += member.value.is_null();
    EXPECT_EQ(nulls, 6);
    for (const char* slot : {"slot_a", "slot_b"})
        EXPECT_EQ(value.find("artifacts")->find(slot)->as_object().size(), 8u);
    // The comparison of a with b cannot show a change of number kind, since both go through the
    // same conversion, so the kind is checked by itself.
    EXPECT_TRUE(value.find("securityVersion")->as_number().is_unsigned());
}

}  // namespace
}  // namespace velko::firmware
