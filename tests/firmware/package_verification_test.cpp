/*
 * Builds signed firmware packages, changes them in a chosen place and checks that verification
 * accepts them or stops at the first failing step. A PackageRecipe shapes the package while it is
 * built, before or after signing; an After function changes the finished bytes or the release data
 * beside them. The step table calls verify_package_with_key directly, because
 * verify_firmware_package goes through the keyring and can replace a single key's message with a
 * general one. Further tests cover key order, version limits, truncation, the bounded u32 read and
 * the CRC.
 */
#include "firmware/package_verification.h"
#include "firmware_fixtures.h"

#include "core/base64.h"
#include "core/sha256.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velko::firmware {
namespace {

using testing::BuiltPackage;
using testing::build_package;
using testing::image_key;
using testing::image_keys;
using testing::PackageRecipe;
using testing::put_le16;
using testing::put_le32;
using testing::ZipBuilderEntry;
using ::testing::StartsWith;

// Steps that compare many fields answer with one text for all of them, so the message alone does
// not tell which field was wrong. The rows therefore keep the other fields intact and change as
// little as they can.
constexpr std::string_view kManifestContract = "signed v2 manifest release/ürün/slot sözleşmesiyle eşleşmiyor";
constexpr std::string_view kHashOrCrc = "signed v2 image/transport hash veya CRC doğrulaması başarısız";
constexpr std::string_view kMetadata = "signed v2 descriptor/signature metadata eşleşmesi başarısız";
constexpr std::string_view kShape = "signed v2 image vektörü/padding alanı geçersiz";
constexpr std::string_view kVectors = "signed v2 başlangıç vektörleri hedef slotla uyuşmuyor";
constexpr std::string_view kBadSignature = "signed v2 Ed25519 image imzası doğrulanamadı";
constexpr std::size_t kDescriptorAt = 1120 - 128;  // default transport: 990 bytes of image, 2 of fill

// Uses the key under which packages are signed by default and skips the keyring, so the message of
// the failing step comes through unchanged.
Result<VerifiedFirmwarePackage> verify_with_key_1(const BuiltPackage& package) {
    return verify_package_with_key(package.bytes, package.payload, package.artifact, 1, image_key(1).public_key());
}

TEST(FirmwarePackage, AcceptedPackageCarriesWhatTheBootloaderNeeds) {
    const BuiltPackage package = build_package();
    auto verified = verify_firmware_package(package.bytes, package.payload, package.artifact, image_keys().view());
    ASSERT_TRUE(verified) << verified.message();
    EXPECT_EQ(verified->version, "1.5.0");
    // The whole transport is handed on, image, fill and trailer: 990 + 2 + 128 = 1120 bytes. The
    // image size is kept beside it, since it cannot be told from the length of the transport.
    EXPECT_EQ(verified->transport, package.transport);
    EXPECT_EQ(verified->transport.size(), 1120u);
    EXPECT_EQ(verified->imageSize, 990u);
    EXPECT_EQ(verified->loadAddress, 0x08012000u);
    EXPECT_EQ(verified->securityVersion, 4u);
    // The CRC covers the complete transport and not just the 990 bytes of the image.
    EXPECT_EQ(verified->transportCrc32, crc32_of(package.transport));
    EXPECT_EQ(verified->keyId, 1);
    // Slot names become numbers: "slot_b" is 2, and "slot_a" is 1 in the next test.
    EXPECT_EQ(verified->targetSlot, 2);
}

TEST(FirmwarePackage, SlotAPackage) {
    PackageRecipe recipe;
    // Slot and load address change together; the rows SlotOfOtherArtifact and
    // LoadAddressOfOtherSlot show that changing one alone breaks the manifest contract.
    recipe.target_slot = "slot_a";
    recipe.load_address = 0x08008000;
    const BuiltPackage package = build_package(recipe);
    auto verified = verify_with_key_1(package);
    ASSERT_TRUE(verified) << verified.message();
    EXPECT_EQ(verified->targetSlot, 1);
    EXPECT_EQ(verified->loadAddress, 0x08008000u);
}

TEST(FirmwarePackage, ImageKeysAreTriedInKeyringOrder) {
    PackageRecipe recipe;
    // The id written into the package and the key that signs it are separate settings; both have
    // to be 3 for key 3 to accept the package.
    recipe.key_id = 3;
    recipe.signing_key = 3;
    const BuiltPackage package = build_package(recipe);
    // Keys 1 and 2 fail on the key id before their signature is looked at.
    auto with_key_1 = verify_with_key_1(package);
    ASSERT_FALSE(with_key_1);
    EXPECT_EQ(with_key_1.message(), kMetadata);
    // The same package passes here because a failing key does not end the search: ids 1 and 2 are
    // refused, then key 3 fits.
    auto verified = verify_firmware_package(package.bytes, package.payload, package.artifact, image_keys().view());
    ASSERT_TRUE(verified) << verified.message();
    EXPECT_EQ(verified->keyId, 3);
}

TEST(FirmwarePackage, FailuresOfSingleKeysAreNotReported) {
    PackageRecipe recipe;
    // Neither key can accept this. Key 1 has the right id but did not make the signature; key 2
    // made the signature but its id does not match the package. The caller gets the general
    // message and neither of these two reasons.
    recipe.signing_key = 2;  // filed under id 1
    const BuiltPackage package = build_package(recipe);
    auto verified = verify_firmware_package(package.bytes, package.payload, package.artifact, image_keys().view());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.message(), "firmware paketi güvenilir image anahtarlarından biriyle doğrulanamadı");
}

TEST(FirmwarePackage, KeyringFaultsAreReportedWithTheirOwnText) {
    const BuiltPackage package = build_package();
    auto texts = image_keys();
    // Id 0 makes the keyring itself unusable, and its own message is passed on although the
    // package is sound.
    texts.activeKeyId = "0";
    auto verified = verify_firmware_package(package.bytes, package.payload, package.artifact, texts.view());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.message(), "firmware image active key id sıfır olamaz");
    // The shipped build has no image keys: nothing can be installed.
    auto shipped = verify_firmware_package(package.bytes, package.payload, package.artifact);
    // Without key texts the call falls back to the settings of the build, so the message is the
    // one ShippedBuildHasNoKeys expects.
    ASSERT_FALSE(shipped);
    EXPECT_EQ(shipped.message(), "firmware image active public key derlemeye eklenmemiş");
}

// The device reports its version in three bytes; a signed package it could never report is refused.
TEST(FirmwarePackage, VersionPartsAboveWhatTheDeviceReportsAreRefused) {
    struct Case {
        std::uint16_t major, minor, patch;
        bool accepted;
    };
    // 255 in all three parts is the highest version that passes; the other rows push one part to
    // 256, so each part is shown to have its own check.
    const Case cases[] = {{255, 255, 255, true}, {256, 0, 0, false}, {1, 256, 0, false}, {1, 5, 256, false}};
    for (const Case& c : cases) {
        PackageRecipe recipe;
        recipe.major = c.major;
        recipe.minor = c.minor;
        recipe.patch = c.patch;
        const BuiltPackage package = build_package(recipe);
        auto verified = verify_firmware_package(package.bytes, package.payload, package.artifact, image_keys().view());
        // Puts both outcomes into one text, so a failing row prints the actual message. The
        // refusal keeps its own wording here, although the call goes through the keyring.
        EXPECT_EQ(verified.ok() ? std::string("accepted") : verified.message(),
                  c.accepted ? "accepted" : "firmware sürümü cihazın bildirebileceği 255 sınırını aşıyor")
            << package.payload.version;
    }
}

TEST(FirmwarePackage, DeflatedEntriesAreRead) {
    PackageRecipe recipe;
    std::vector<ZipBuilderEntry> entries;
    // Copies the entries as the builder is about to pack them and changes nothing. The capture by
    // reference is sound because build_package runs the function while entries is still in scope.
    recipe.entries = [&](std::vector<ZipBuilderEntry>& e) { entries = e; };
    BuiltPackage package = build_package(recipe);
    package.bytes = testing::build_deflated_zip(entries);
    // The deflated archive has other bytes than the one the release data describe; without new
    // data the size or digest check would refuse it before an entry is read.
    testing::refresh_package_digest(package);
    auto verified = verify_with_key_1(package);
    ASSERT_TRUE(verified) << verified.message();
    // Equal transports show that packing changes neither the content nor what was signed.
    EXPECT_EQ(verified->transport, package.transport);
}

struct PackageCase {
    const char* name;
    // Both functions may be left empty, written {} in the table, and are then skipped.
    std::function<void(PackageRecipe&)> recipe;
    std::function<void(BuiltPackage&)> after;  // the built package, before verification
    // The view points at a string literal or a constant above, so copies of the row stay valid.
    std::string_view message;                  // empty: accepted; a text with ": " is a prefix
};
void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }


class FirmwarePackageSteps : public ::testing::TestWithParam<PackageCase> {};

// Order of work: shape the recipe, build and sign, change the finished package, verify with key 1.
TEST_P(FirmwarePackageSteps, FirstFailingStepDecides) {
    PackageRecipe recipe;
    if (GetParam().recipe) GetParam().recipe(recipe);
    BuiltPackage package = build_package(recipe);
    if (GetParam().after) GetParam().after(package);
    auto verified = verify_with_key_1(package);
    const std::string_view message = GetParam().message;
    if (message.empty()) {
        EXPECT_TRUE(verified) << verified.message();
    } else if (message.find(": ") != std::string_view::npos) {
        ASSERT_FALSE(verified);
        EXPECT_THAT(verified.message(), StartsWith(std::string(message)));
        // The text after the colon comes from the layer below and is not pinned, but it must not
        // be missing.
        EXPECT_GT(verified.message().size(), message.size());
    } else {
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.message(), message);
    }
}

using Recipe = std::function<void(PackageRecipe&)>;
using After = std::function<void(BuiltPackage&)>;

// Overrides a member after the builder has filled in its own values, so a wrong digest or CRC
// stays wrong. Key and value are captured by copy because the functions outlive this call. A
// recipe holds one manifest edit: a second assignment would replace the first.
Recipe manifest(std::string key, json::Value value) {
    return [=](PackageRecipe& r) { r.manifest = [=](json::Value& m) { m.set(key, value); }; };
}
// Changes the copy of the signing data in the manifest; the descriptor inside the transport keeps
// its own values, which is how the two come to disagree.
Recipe signing(std::string key, json::Value value) {
    return [=](PackageRecipe& r) { r.manifest = [=](json::Value& m) { m.find("signing")->set(key, value); }; };
}
// Edits the list of archive entries before packing; e[0] is manifest.json and e[1] is
// firmware.bin.
Recipe entries(std::function<void(std::vector<ZipBuilderEntry>&)> edit) {
    return [=](PackageRecipe& r) { r.entries = edit; };
}
// Changes the transport before it is signed, so the signature, hashes and CRCs all follow.
Recipe transport(std::function<void(std::string&)> edit) {
    return [=](PackageRecipe& r) { r.before_signing = edit; };
}
// Offsets count from the start of the descriptor, 128 bytes before the end: offset 36 is byte 1028
// of a 1120-byte transport. The 16-bit fields used below are version 8, trailer size 10, hardware
// revisions 32 and 34, map id 36, key id 38 and the version parts at 44, 46 and 48.
Recipe descriptor16(std::size_t offset, std::uint16_t v) {
    return transport([=](std::string& t) { put_le16(t, t.size() - 128 + offset, v); });
}
// The 32-bit fields used below are image size 12, signed size 16, load address 20 and security
// version 40.
Recipe descriptor32(std::size_t offset, std::uint32_t v) {
    return transport([=](std::string& t) { put_le32(t, t.size() - 128 + offset, v); });
}
// Sets one byte, for text and reserved fields. The magic is "VLKOFW2" and a NUL, eight bytes in
// all, so offset 6 is its digit and offset 7 the NUL.
Recipe descriptor_byte(std::size_t offset, char v) {
    return transport([=](std::string& t) { t[t.size() - 128 + offset] = v; });
}
// Sets the two words at the start of a Cortex-M vector table: the initial stack pointer, then the
// reset vector. Being part of the recipe they are signed too, so a bad value reaches the vector
// check instead of failing as a hash.
Recipe vectors(std::uint32_t stack_pointer, std::uint32_t reset_vector) {
    return [=](PackageRecipe& r) {
        r.stack_pointer = stack_pointer;
        r.reset_vector = reset_vector;
    };
}
// Changes an entry's stored bytes inside the archive, so the entry's CRC-32 no longer matches.
After corrupt_entry(std::string_view marker) {
    return [marker = std::string(marker)](BuiltPackage& p) {
        // Flips the lowest bit of the marker's first character. The entries have to be stored
        // uncompressed and the marker has to occur, since the result of rfind is used as an index
        // unchecked.
        p.bytes[p.bytes.rfind(marker)] ^= 0x01;
        // Without this the package digest would fail first and the entry would not be read.
        testing::refresh_package_digest(p);
    };
}
// Patches the compression method of every entry in the local and central headers.
After method(std::uint16_t code) {
    return [=](BuiltPackage& p) {
        for (const std::string_view signature : {std::string_view("PK\x03\x04", 4), std::string_view("PK\x01\x02", 4)}) {
            // In the ZIP format the method field is 8 bytes into a local header and 10 bytes into
            // a central one, which has an extra version field. The third signature byte tells the
            // two apart: 3 is local, 1 is central.
            const std::size_t method_at = signature[2] == '\x03' ? 8 : 10;
            for (std::size_t at = p.bytes.find(signature); at != std::string::npos; at = p.bytes.find(signature, at + 4))
                put_le16(p.bytes, at + method_at, code);
        }
        testing::refresh_package_digest(p);
    };
}
// Changes the release's description of the package and leaves the bytes alone, so nothing has to
// be recomputed.
After artifact(std::function<void(FirmwareReleaseArtifact&)> edit) {
    return [=](BuiltPackage& p) { edit(p.artifact); };
}
// Pads the manifest with blanks, which the reader allows after the document. The size has to be
// larger than the text, or resize would cut it off.
Recipe padded_manifest(std::size_t size) {
    return [=](PackageRecipe& r) { r.manifest_text = [=](std::string& text) { text.resize(size, ' '); }; };
}
// Sets the image size and the length of the transport. A length of 0 leaves the choice to the
// builder: ImageOfSevenBytes passes 0 and still gets through the transport size checks.
Recipe sized(std::size_t image, std::size_t length) {
    return [=](PackageRecipe& r) {
        r.image_size = image;
        r.transport_size = length;
    };
}

// Valid base64 of the right length, 64 bytes, but not the signature; it passes the decoding step
// and fails on comparison.
const std::string other_64 = base64_encode(std::string(64, '\x77'));

// The transport limit of 40960 is the distance between the load addresses 0x08008000 and
// 0x08012000, and 40832 + 128 fills it exactly. A stack pointer may equal 0x20024000, the end of
// RAM, since the stack grows down. A reset vector has bit 0 set for Thumb code: 0x08012000 + 989
// points at byte 988 and passes, + 991 points at byte 990, just past the image, and fails. The
// after_signing rows still reach the signature step, so the builder takes hashes and signature
// copies after that edit.
INSTANTIATE_TEST_SUITE_P(
    InOrder, FirmwarePackageSteps,
    ::testing::Values(
        // 1-2: the package as a whole
        PackageCase{"SizeDiffersFromRelease", {}, artifact([](auto& a) { a.packageSize += 1; }),
                    "firmware paket boyutu release zarfıyla eşleşmiyor"},
        PackageCase{"AboveSixteenMebibytes", {},
                    [](BuiltPackage& p) {
                        // 16 * 1024 * 1024 + 1. Size and digest are refreshed to match, so the
                        // limit itself is what refuses the package, with the same text as a
                        // differing size.
                        p.bytes.resize(16777217, '\0');
                        testing::refresh_package_digest(p);
                    },
                    "firmware paket boyutu release zarfıyla eşleşmiyor"},
        PackageCase{"DigestInUpperCase", {},
                    artifact([](auto& a) { std::transform(a.packageSha256.begin(), a.packageSha256.end(),
                                                          a.packageSha256.begin(), ::toupper); }),
                    "firmware paket SHA-256 release zarfıyla eşleşmiyor"},
        // 3-6: the archive
        PackageCase{"NotAZip", {},
                    [](BuiltPackage& p) {
                        // Holds no ZIP signature at all; the refresh lets it past the size and
                        // digest checks to the archive reader.
                        p.bytes = std::string(512, 'z');
                        testing::refresh_package_digest(p);
                    },
                    "firmware paketi ZIP değil: "},
        PackageCase{"ThirdEntryIsADirectory", entries([](auto& e) { e.push_back({"docs/", ""}); }), {},
                    "firmware paketi yalnız manifest.json ve firmware.bin içermeli"},
        PackageCase{"OneEntry", entries([](auto& e) { e.pop_back(); }), {},
                    "firmware paketi yalnız manifest.json ve firmware.bin içermeli"},
        PackageCase{"EntryWithUnknownMethod", {}, method(97), "firmware ZIP girdisi okunamadı: "},
        PackageCase{"NameInOtherCase", entries([](auto& e) { e[1].name = "Firmware.bin"; }), {},
                    "firmware ZIP girdileri beklenen adlarla eşleşmiyor"},
        PackageCase{"NamesInEitherOrder", entries([](auto& e) { std::swap(e[0], e[1]); }), {}, ""},
        // Bytes after the end record: another reader could find another archive there.
        PackageCase{"BytesAfterTheEndRecord", {},
                    [](BuiltPackage& p) {
                        // The archive before these two bytes is complete, so a reader that
                        // tolerated trailing bytes would accept the package.
                        p.bytes += "PK";
                        testing::refresh_package_digest(p);
                    },
                    "firmware paketi ZIP değil: "},
        // 7: manifest.json
        PackageCase{"ManifestOfExactlyTheLimit", padded_manifest(65536), {}, ""},
        PackageCase{"ManifestAboveTheLimit", padded_manifest(65537), {}, "firmware manifest boyut sınırını aşıyor"},
        PackageCase{"ManifestBytesCorrupted", {}, corrupt_entry("\"descriptorSha256\""), "manifest.json okunamadı: "},
        PackageCase{"ManifestWithExtraKey", manifest("comment", "x"), {}, "manifest.json sözleşmesi geçersiz: unknown field `comment`"},
        // 8: firmware.bin
        PackageCase{"TransportOfExactlyTheLimit", sized(40832, 40960), {}, ""},
        PackageCase{"TransportAboveTheLimit", sized(40832, 40961), {}, "signed firmware transport slot kapasitesini aşıyor"},
        PackageCase{"TransportBytesCorrupted", {}, corrupt_entry("VLKOFW2"), "firmware.bin okunamadı: "},
        // 9: the slot of the artifact
        PackageCase{"ArtifactSlotUnknown", {}, artifact([](auto& a) { a.targetSlot = "slot_c"; }),
                    "firmware artifact hedef slotu geçersiz"},
        PackageCase{"ArtifactSlotLonger", {}, artifact([](auto& a) { a.targetSlot = "slot_b "; }),
                    "firmware artifact hedef slotu geçersiz"},
        // 10: the manifest contract
        PackageCase{"Format", manifest("format", "velkofw2"), {}, kManifestContract},
        PackageCase{"FormatVersion", manifest("formatVersion", 3), {}, kManifestContract},
        PackageCase{"ProductEmpty", manifest("product", ""), {}, kManifestContract},
        PackageCase{"ProductCode", manifest("productCode", "KVRD2C6"), {}, kManifestContract},
        PackageCase{"Manufacturer", manifest("manufacturer", "Velko Sim Racing Ltd"), {}, kManifestContract},
        PackageCase{"Vid", manifest("vid", 0x887E), {}, kManifestContract},
        PackageCase{"Pid", manifest("pid", 0xC601), {}, kManifestContract},
        PackageCase{"SlotOfOtherArtifact", manifest("slot", "slot_a"), {}, kManifestContract},
        PackageCase{"UpdateMode", manifest("updateMode", "single-slot"), {}, kManifestContract},
        PackageCase{"LayoutProfile", manifest("layoutProfile", "cbt6-dev"), {}, kManifestContract},
        PackageCase{"LoadAddressOfOtherSlot", manifest("loadAddress", 0x08008000), {}, kManifestContract},
        PackageCase{"HardwareRevMinAbove", manifest("hardwareRevMin", 0x0101), {}, kManifestContract},
        PackageCase{"HardwareRevMaxBelow", manifest("hardwareRevMax", 0x00FF), {}, kManifestContract},
        PackageCase{"ImageSizeOtherThanRelease", {}, artifact([](auto& a) { a.imageSize = 984; }), kManifestContract},
        PackageCase{"TransportNotMultipleOf8", sized(990, 1124), {}, kManifestContract},
        PackageCase{"TransportSizeOtherThanEntry", manifest("transportSize", 1128), {}, kManifestContract},
        PackageCase{"TransportOf127Bytes", sized(8, 127), {}, kManifestContract},
        PackageCase{"SecurityVersionOtherThanRelease", {}, [](BuiltPackage& p) { p.payload.securityVersion = 5; },
                    kManifestContract},
        PackageCase{"ReleaseVersionWithPreRelease", {}, [](BuiltPackage& p) { p.payload.version = "1.5.0-rc.1"; },
                    kManifestContract},
        PackageCase{"ReleaseVersionWithBuild", {}, [](BuiltPackage& p) { p.payload.version = "1.5.0+7"; },
                    kManifestContract},
        // 11
        PackageCase{"ImageLargerThanTransport",
                    [](PackageRecipe& r) {
                        // Manifest and release both say 1128, so they agree and the contract step
                        // passes; the size is then 8 above the 1120 bytes of the transport.
                        r.manifest = [](json::Value& m) { m.set("imageSize", 1128); };
                    },
                    artifact([](auto& a) { a.imageSize = 1128; }), "signed v2 image boyutu transport dışına taşıyor"},
        // 12: hashes and CRCs
        PackageCase{"ImageDigestOfRelease", {}, artifact([](auto& a) { a.imageSha256 = std::string(64, 'a'); }), kHashOrCrc},
        PackageCase{"ImageDigestOfManifest", manifest("sha256", std::string(64, 'a')), {}, kHashOrCrc},
        PackageCase{"TransportDigest", manifest("transportSha256", std::string(64, 'a')), {}, kHashOrCrc},
        PackageCase{"ImageCrc", manifest("imageCrc32", 7), {}, kHashOrCrc},
        PackageCase{"TransportCrc", manifest("transportCrc32", 7), {}, kHashOrCrc},
        PackageCase{"Crc32", manifest("crc32", 7), {}, kHashOrCrc},
        // 13: the descriptor
        PackageCase{"DescriptorMagic", descriptor_byte(6, '3'), {}, "signed v2 descriptor magic/boyutu geçersiz"},
        PackageCase{"DescriptorMagicWithoutNul", descriptor_byte(7, ' '), {}, "signed v2 descriptor magic/boyutu geçersiz"},
        PackageCase{"DescriptorVersion", descriptor16(8, 3), {}, "signed v2 descriptor sürümü geçersiz"},
        PackageCase{"TrailerSize", descriptor16(10, 64), {}, "signed v2 descriptor sürümü geçersiz"},
        PackageCase{"DescriptorProductCode", descriptor_byte(30, '8'), {},
                    "signed v2 descriptor ürün/harita/rezerv alanı geçersiz"},
        PackageCase{"MapId", descriptor16(36, 2), {}, "signed v2 descriptor ürün/harita/rezerv alanı geçersiz"},
        PackageCase{"ReservedByte", descriptor_byte(63, '\x01'), {},
                    "signed v2 descriptor ürün/harita/rezerv alanı geçersiz"},
        // 14: base64 of both signature copies
        PackageCase{"ManifestSignatureNotBase64", signing("signature", "***"), {}, "manifest signing.signature base64 değil"},
        PackageCase{"ReleaseImageSignatureNotBase64", {}, artifact([](auto& a) { a.imageSignature = "***"; }),
                    "release imageSignature base64 değil"},
        // 15: signing and descriptor metadata
        PackageCase{"SigningAlgorithm", signing("algorithm", "Ed25519"), {}, kMetadata},
        PackageCase{"SigningKeyIdOfOtherKey", signing("keyId", 2), {}, kMetadata},
        PackageCase{"DescriptorSize", signing("descriptorSize", 128), {}, kMetadata},
        PackageCase{"SignatureSize", signing("signatureSize", 65), {}, kMetadata},
        PackageCase{"ManifestSignatureOtherBytes", signing("signature", other_64), {}, kMetadata},
        PackageCase{"ManifestSignatureOf63Bytes", signing("signature", base64_encode(std::string(63, 'x'))), {}, kMetadata},
        PackageCase{"ReleaseImageSignatureOtherBytes", {}, artifact([](auto& a) { a.imageSignature = other_64; }), kMetadata},
        PackageCase{"DescriptorDigest", manifest("descriptorSha256", std::string(64, 'a')), {}, kMetadata},
        PackageCase{"SignedSize", manifest("signedSize", 1120), {}, kMetadata},
        PackageCase{"DescriptorImageSize", descriptor32(12, 984), {}, kMetadata},
        PackageCase{"DescriptorSignedSize", descriptor32(16, 1120), {}, kMetadata},
        PackageCase{"DescriptorLoadAddress", descriptor32(20, 0x08008000), {}, kMetadata},
        PackageCase{"DescriptorHardwareRevMin", descriptor16(32, 0x00FF), {}, kMetadata},
        PackageCase{"DescriptorHardwareRevMax", descriptor16(34, 0x0101), {}, kMetadata},
        PackageCase{"DescriptorKeyId", descriptor16(38, 2), {}, kMetadata},
        PackageCase{"DescriptorSecurityVersion", descriptor32(40, 5), {}, kMetadata},
        PackageCase{"DescriptorMajor", descriptor16(44, 2), {}, kMetadata},
        PackageCase{"DescriptorMinor", descriptor16(46, 4), {}, kMetadata},
        PackageCase{"DescriptorPatch", descriptor16(48, 1), {}, kMetadata},
        // 16: image shape
        PackageCase{"ImageOfSevenBytes", sized(7, 0),
                    artifact([](auto& a) { a.imageSize = 7; }), kShape},
        PackageCase{"FillByteNotErased", transport([](std::string& t) { t[991] = '\xfe'; }), {}, kShape},
        PackageCase{"NoFill", sized(992, 1120), {}, ""},
        PackageCase{"ImageOverlapsTheTrailer", sized(1000, 1120), {}, kShape},
        // 17: vector table
        PackageCase{"StackAtStartOfRam", vectors(0x20000000, 0x08012101), {}, ""},
        PackageCase{"StackAtEndOfRam", vectors(0x20024000, 0x08012101), {}, ""},
        PackageCase{"StackBelowRam", vectors(0x1FFFFFFC, 0x08012101), {}, kVectors},
        PackageCase{"StackAboveRam", vectors(0x20024004, 0x08012101), {}, kVectors},
        PackageCase{"ResetVectorEven", vectors(0x20004000, 0x08012100), {}, kVectors},
        PackageCase{"ResetVectorAtSlotBase", vectors(0x20004000, 0x08012001), {}, ""},
        PackageCase{"ResetVectorBelowSlot", vectors(0x20004000, 0x08011FFF), {}, kVectors},
        PackageCase{"ResetVectorInOtherSlot", vectors(0x20004000, 0x08008101), {}, kVectors},
        PackageCase{"ResetVectorOnLastImageByte", vectors(0x20004000, 0x08012000 + 989), {}, ""},
        PackageCase{"ResetVectorJustPastTheImage", vectors(0x20004000, 0x08012000 + 990 + 1), {}, kVectors},
        // 18: the signature
        PackageCase{"SignedByAnotherKey", [](PackageRecipe& r) { r.signing_key = 2; }, {}, kBadSignature},
        PackageCase{"ImageChangedAfterSigning",
                    [](PackageRecipe& r) { r.after_signing = [](std::string& t) { t[100] ^= 0x01; }; }, {}, kBadSignature},
        PackageCase{"SignatureChangedInEveryCopy",
                    [](PackageRecipe& r) { r.after_signing = [](std::string& t) { t[t.size() - 1] ^= 0x01; }; }, {},
                    kBadSignature}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwarePackage, KeyThatIsNotACurvePointIsRefused) {
    // The package is valid under key 1, so the refusal comes from the key handed in and has its
    // own text, distinct from a failed signature.
    const BuiltPackage package = build_package();
    releases::PublicKey zero{};  // small-order point
    auto verified = verify_package_with_key(package.bytes, package.payload, package.artifact, 1, zero);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.message(), "signed v2 Ed25519 public key geçersiz");
}

TEST(FirmwarePackage, EveryTruncationIsRefused) {
    const BuiltPackage whole = build_package();
    // Starts at 0, the empty package, and stops one byte short of the whole, which is the length
    // that would be accepted.
    for (std::size_t length = 0; length < whole.bytes.size(); ++length) {
        BuiltPackage cut = whole;
        cut.bytes.resize(length);
        // Size and digest follow the cut, so the later steps have to notice the loss and not the
        // comparison with the release.
        testing::refresh_package_digest(cut);
        EXPECT_FALSE(verify_with_key_1(cut)) << length;
    }
}

// The arguments are the bytes, the bound and the offset. Four bytes are read with the lowest
// first: offset 4 gives 5, 6, 7, 8 and so 0x08070605. Offset 5 would need a ninth byte.
TEST(FirmwareImageDescriptor, U32FieldsAreReadInsideTheBoundOnly) {
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(read_image_u32(bytes, 8, 4).value(), 0x08070605u);
    EXPECT_EQ(read_image_u32(bytes, 8, 5).message(), "signed descriptor u32 alanı eksik");
    // The bound counts and not the size of the vector: byte 7 exists but lies outside a bound of
    // 7.
    EXPECT_EQ(read_image_u32(bytes, 7, 4).message(), "signed descriptor u32 alanı eksik");
    // SIZE_MAX - 1 + 4 wraps round to 2, which is below 8, so a check written as offset + 4 <=
    // bound would let this through.
    EXPECT_EQ(read_image_u32(bytes, 8, SIZE_MAX - 1).message(), "signed descriptor u32 alanı eksik");
}

TEST(FirmwareCrc32, IsTheZipChecksum) {
    EXPECT_EQ(crc32_of(""), 0u);
    // The digits 1 to 9 are the customary check input for CRC-32, and this is its published
    // result; a different polynomial, bit order or final inversion would give another value.
    EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
}

}  // namespace
}  // namespace velko::firmware
