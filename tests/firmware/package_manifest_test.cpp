/*
 * Feeds manifest texts to the package manifest reader and checks both the fields it fills and the
 * wording of its refusals. The tests start from sample_manifest(), a valid JSON value, and small
 * helpers change one thing in it before it is written out as compact text. Objects may list their
 * members in any order, while the array form goes by position. The fault table then covers
 * unknown, repeated and missing fields, number ranges, wrong types and stray text around the
 * document.
 */
#include "firmware/package_manifest.h"
#include "firmware_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velko::firmware {
namespace {

using testing::sample_manifest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(FirmwarePackageManifest, ReadsAllFieldsInAnyOrder) {
    json::Value manifest = sample_manifest();
    // With the members reversed, a reader that went by position would put values into the wrong
    // fields.
    std::reverse(manifest.as_object().begin(), manifest.as_object().end());
    // Blanks, CR, LF and tab may follow the document; other text may not, as TextAfterTheDocument
    // shows.
    auto read = read_firmware_package_manifest(json::to_pretty(manifest) + " \r\n\t");
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(read->format, "velkofw");
    EXPECT_EQ(read->vid, 0x887F);
    EXPECT_EQ(read->firmwareVersion, (FirmwareVersion{1, 5, 0}));
    EXPECT_EQ(read->loadAddress, 0x08012000u);
    EXPECT_EQ(read->signing.keyId, 1);
    EXPECT_EQ(read->signing.descriptorSize, 64u);
    EXPECT_EQ(read->descriptorSha256, std::string(64, 'e'));
}

TEST(FirmwarePackageManifest, ArrayFormReadsLikeTheObject) {
    const json::Value manifest = sample_manifest();
    json::Value values = json::Value::array();
    // Drops the names and keeps the values in the sample's member order, so that order has to
    // match the reader's field order or the two results below would differ.
    for (const auto& member : manifest.as_object()) values.push(member.value);
    auto from_array = read_firmware_package_manifest(json::to_compact(values));
    auto from_object = read_firmware_package_manifest(json::to_compact(sample_manifest()));
    ASSERT_TRUE(from_array) << from_array.message();
    EXPECT_EQ(*from_array, *from_object);

    // Works on a copy, so values still holds 25 items for the short array below.
    json::Value longer = values;
    longer.push("26th");
    auto long_array = read_firmware_package_manifest(json::to_compact(longer));
    // The 25 fields are complete before the extra item is met, so the fault is named as leftover
    // text and not as a wrong length.
    ASSERT_FALSE(long_array);
    EXPECT_THAT(long_array.message(), StartsWith("trailing characters"));

    // Leaves 24 of the 25 items, and the message gives both numbers.
    values.as_array().pop_back();
    auto short_array = read_firmware_package_manifest(json::to_compact(values));
    ASSERT_FALSE(short_array);
    EXPECT_THAT(short_array.message(),
                StartsWith("invalid length 24, expected struct FirmwarePackageManifest with 25 elements"));
}

struct ManifestCase {
    const char* name;
    // A function, so the text is built when the row runs.
    std::function<std::string()> text;
    const char* fault;
};
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }


// Replaces the member if the sample has it and adds it otherwise: "slot" gets a new value, while
// "comment" becomes an extra field.
std::string with(std::string_view key, json::Value value) {
    json::Value manifest = sample_manifest();
    manifest.set(key, std::move(value));
    return json::to_compact(manifest);
}
// Edits a record inside the manifest, such as "signing". The record has to exist in the sample,
// because the result of find is dereferenced unchecked.
std::string nested(std::string_view record, std::function<void(json::Value&)> edit) {
    json::Value manifest = sample_manifest();
    edit(*manifest.find(record));
    return json::to_compact(manifest);
}
// Removes a top-level member; a key the sample lacks would leave the text unchanged.
std::string without(std::string_view key) {
    json::Value manifest = sample_manifest();
    std::erase_if(manifest.as_object(), [&](const json::Member& m) { return m.key == key; });
    return json::to_compact(manifest);
}
// Works on the written text, for forms that depend on spelling: a repeated key, or 1.0 and 1e3 in
// place of an integer. The first match is replaced, and from has to occur in the compact text,
// since replace throws when find returns npos.
std::string edited(std::string_view from, std::string_view to) {
    std::string text = json::to_compact(sample_manifest());
    text.replace(text.find(from), from.size(), to);
    return text;
}

class FirmwarePackageManifestFaults : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(FirmwarePackageManifestFaults, AreNamedByTheReader) {
    auto read = read_firmware_package_manifest(GetParam().text());
    ASSERT_FALSE(read);
    EXPECT_THAT(read.message(), StartsWith(GetParam().fault));
    EXPECT_THAT(read.message(), HasSubstr(" at line 1 column "));
}

// The range rows use the first value that does not fit: 256 for 8 bits, 65536 for 16 and
// 4294967296 for 32. Fractions and exponents are refused by their form, not their value: 1e3
// equals the 1000 it replaces and is still an invalid type. Key names are compared with case, so
// "SHA256" is unknown.
INSTANTIATE_TEST_SUITE_P(
    Fields, FirmwarePackageManifestFaults,
    ::testing::Values(
        ManifestCase{"ExtraKey", [] { return with("comment", "x"); }, "unknown field `comment`, expected one of `format`"},
        ManifestCase{"KeyInOtherCase", [] { return with("SHA256", "x"); }, "unknown field `SHA256`"},
        ManifestCase{"LoadAddressCapitalised", [] { return with("LoadAddress", 1); }, "unknown field `LoadAddress`"},
        ManifestCase{"Crc32Twice", [] { return edited("\"crc32\":", "\"crc32\":1,\"crc32\":"); }, "duplicate field `crc32`"},
        ManifestCase{"DescriptorShaMissing", [] { return without("descriptorSha256"); },
                     "missing field `descriptorSha256`"},
        ManifestCase{"FormatVersion256", [] { return with("formatVersion", 256); }, "invalid value: "},
        ManifestCase{"Vid65536", [] { return with("vid", 65536); }, "invalid value: "},
        ManifestCase{"VidNegative", [] { return with("vid", -1); }, "invalid value: "},
        ManifestCase{"LoadAddressAbove32Bits", [] { return with("loadAddress", 4294967296ull); }, "invalid value: "},
        ManifestCase{"ImageSizeFraction", [] { return edited("\"imageSize\":1000", "\"imageSize\":1.0"); },
                     "invalid type: "},
        ManifestCase{"ImageSizeExponent", [] { return edited("\"imageSize\":1000", "\"imageSize\":1e3"); },
                     "invalid type: "},
        ManifestCase{"SlotNull", [] { return with("slot", nullptr); }, "invalid type: null, expected a string"},
        ManifestCase{"FirmwareVersionAsText", [] { return with("firmwareVersion", "1.2.3"); },
                     "invalid type: string \"1.2.3\", expected struct FirmwareVersion"},
        ManifestCase{"FirmwareVersionFourthKey",
                     [] { return nested("firmwareVersion", [](json::Value& v) { v.set("build", 7); }); },
                     "unknown field `build`, expected one of `major`, `minor`, `patch`"},
        ManifestCase{"SigningWithoutSignatureSize",
                     [] {
                         // without() reaches top-level members, so a field inside signing is
                         // erased here through nested().
                         return nested("signing", [](json::Value& v) {
                             std::erase_if(v.as_object(), [](const json::Member& m) { return m.key == "signatureSize"; });
                         });
                     },
                     "missing field `signatureSize`"},
        ManifestCase{"SigningKeyIdAboveU16", [] { return nested("signing", [](json::Value& v) { v.set("keyId", 65536); }); },
                     "invalid value: "},
        ManifestCase{"SigningAsNumber", [] { return with("signing", 5); },
                     "invalid type: integer `5`, expected struct FirmwarePackageSigning"},
        ManifestCase{"TextAfterTheDocument", [] { return json::to_compact(sample_manifest()) + " x"; },
                     "trailing characters"},
        ManifestCase{"ByteOrderMark", [] { return "\xEF\xBB\xBF" + json::to_compact(sample_manifest()); },
                     "expected value"},
        ManifestCase{"Text", [] { return std::string("\"manifest\""); },
                     "invalid type: string \"manifest\", expected struct FirmwarePackageManifest"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velko::firmware
