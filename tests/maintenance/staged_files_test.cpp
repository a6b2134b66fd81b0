/*
 * Checks how a release artifact becomes an installer in the staging folder, and how its size,
 * digest and signature are verified, using files built in a temporary folder. Local wrappers open
 * a path with open_staged_file and hand the descriptor on, so a test sees open errors and
 * processing errors through the same Result. The staging tests write artifact.bin, stage it under
 * a release id, then compare the path, the bytes, the message and what is left in the folder. The
 * verification tests sign known content, alter one part of the release record or the file, and
 * compare the start of the message. A last test exchanges keys and signatures with the minisign
 * command.
 */
#include "maintenance/staged_files.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <sys/stat.h>
#include <fstream>
#include <sstream>

#include "maintenance/minisign.h"
#include "support/file_helpers.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace velko::maintenance {
namespace {

using testing::read_file;
using testing::write_file;

namespace fs = std::filesystem;
using testing::MinisignSigner;

const std::string kMz = "MZ\x90\x00\x03\x00\x00\x00installer body";
// The explicit length 8 builds the signature as a counted string. The header test cuts this
// constant at 8 and at 7 bytes to show that the whole signature is required.
const std::string kCfb = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi body";



// The operations work on one open file; tests open it the way the programs do.
Result<StagedInstaller> stage_installer_from_artifact(const fs::path& artifact, const fs::path& folder,
                                                      std::string_view release_id) {
    // The text becomes the front of the message when opening fails, followed by the cause, as in
    // "updater arşivi açılamadı: not a regular file (FIFO)".
    VELKO_TRY(velko::fs::Descriptor file, open_staged_file(artifact, "updater arşivi açılamadı"));
    return maintenance::stage_installer_from_artifact(file, folder, release_id);
}

Result<void> verify_app_artifact(const fs::path& path, const AppReleaseArtifact& artifact, std::string_view key) {
    VELKO_TRY(velko::fs::Descriptor file, open_staged_file(path, "artifact okunamadı"));
    return maintenance::verify_app_artifact(file, artifact, key);
}

Result<FileHash> hash_file_bounded(const fs::path& path) {
    VELKO_TRY(velko::fs::Descriptor file, open_staged_file(path, "dosya açılamadı"));
    return maintenance::hash_file_bounded(file);
}

// The span borrows the string's memory, so the string must outlive the call that reads it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string sha256_hex(const std::string& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // Two hex digits per digest byte plus the terminating NUL that sodium_bin2hex writes: 2 * 32 +
    // 1 = 65 characters. The NUL also ends the conversion to std::string on return.
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Both ways of finding the kind are tested apart because they may disagree, which staging treats
// as an error. Two bytes are enough for "MZ", while the msi signature needs its full eight. For
// names, case is ignored and only the last extension counts, so "setup.exe.txt" has no kind. A
// bare ".exe" has none either, and bytes that are not UTF-8 must not stop the lookup.
TEST(InstallerKind, FromHeaderAndExtension) {
    struct Case {
        std::string header;
        std::optional<InstallerKind> kind;
    } headers[] = {
        {"", std::nullopt},
        {"M", std::nullopt},
        {"MZ", InstallerKind::nsis},
        {kCfb.substr(0, 8), InstallerKind::msi},
        {kCfb.substr(0, 7), std::nullopt},
        {"PK\x03\x04", std::nullopt},
    };
    for (const auto& c : headers) EXPECT_EQ(installer_kind_from_header(bytes_of(c.header)), c.kind) << c.header;

    struct Name {
        const char* name;
        std::optional<InstallerKind> kind;
    } names[] = {
        {"Setup.EXE", InstallerKind::nsis}, {"setup.msi", InstallerKind::msi},
        {"setup.exe.txt", std::nullopt},    {"setup", std::nullopt},
        {".exe", std::nullopt},             {"dir\\inner.Msi", InstallerKind::msi},
        {"bad\xff.exe", InstallerKind::nsis}, {"setup.\xff", std::nullopt},
    };
    for (const auto& n : names) EXPECT_EQ(installer_kind_from_extension(n.name), n.kind) << n.name;
}

// Gives each test its own temporary folder. The tests pass dir itself as the destination, and the
// code under test puts its output in the "staging" folder below it.
class StagingTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path artifact() const { return dir.path() / "artifact.bin"; }
    fs::path staging(const std::string& name) const { return dir.path() / "staging" / name; }
    // Needs an existing staging folder, since directory_iterator throws when it is missing; call
    // it only after one staging has succeeded.
    std::vector<std::string> staged_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path() / "staging"))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so sort before comparing with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Stages both kinds under one release id. The extension comes from the detected header, as
// artifact.bin says nothing about the kind, so the second installer lands beside the first instead
// of replacing it.
TEST_F(StagingTest, ArtifactThatIsAnInstallerIsCopiedUnderItsKind) {
    write_file(artifact(), kMz);
    auto exe = stage_installer_from_artifact(artifact(), dir.path(), "rel-1");
    ASSERT_TRUE(exe.ok()) << exe.message();
    EXPECT_EQ(exe->kind, InstallerKind::nsis);
    EXPECT_EQ(exe->path, staging("rel-1.installer.exe"));
    EXPECT_EQ(read_file(exe->path), kMz);

    write_file(artifact(), kCfb);
    auto msi = stage_installer_from_artifact(artifact(), dir.path(), "rel-1");
    ASSERT_TRUE(msi.ok()) << msi.message();
    EXPECT_EQ(msi->kind, InstallerKind::msi);
    EXPECT_EQ(msi->path, staging("rel-1.installer.msi"));

    // Nothing but the installers is left in the folder: no temporary file.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path() / "staging")) {
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 2);
}

// Runs a table of stored archives through staging. The accepted case must stay first: it creates
// rel-2.installer.exe, and the refused cases after it expect that file to be the only one in the
// folder.
TEST_F(StagingTest, ZipArtifactRules) {
    using testing::ZipBuilderEntry;
    struct Case {
        const char* what;
        std::vector<ZipBuilderEntry> entries;
        // The whole message is compared, not a prefix, so the table also fixes which rule reports
        // a name that breaks several. "../setup.exe" is reported as path traversal and not as a
        // file outside the root folder.
        std::string error;  // empty: staged as exe
    } cases[] = {
        {"single installer", {{"Setup.EXE", kMz}}, ""},
        {"in a folder", {{"app/setup.exe", kMz}}, "updater ZIP installer'ı kök dizinde tek dosya olmalı"},
        {"backslash folder", {{"app\\setup.exe", kMz}}, "updater ZIP installer'ı kök dizinde tek dosya olmalı"},
        {"dot prefix", {{"./setup.exe", kMz}}, "updater ZIP installer'ı kök dizinde tek dosya olmalı"},
        {"parent", {{"../setup.exe", kMz}}, "updater ZIP path traversal içeriyor"},
        {"backslash parent", {{"..\\setup.exe", kMz}}, "updater ZIP path traversal içeriyor"},
        {"root", {{"/setup.exe", kMz}}, "updater ZIP path traversal içeriyor"},
        {"drive", {{"C:setup.exe", kMz}}, "updater ZIP path traversal içeriyor"},
        {"unc", {{"\\\\host\\share\\setup.exe", kMz}}, "updater ZIP path traversal içeriyor"},
        {"embedded nul", {{std::string("setup.exe\0.txt", 14), kMz}}, "updater ZIP path traversal içeriyor"},
        {"not an installer name", {{"setup.zip", kMz}}, "updater ZIP yalnız .exe veya .msi içerebilir"},
        {"folder beside", {{"docs/", ""}, {"setup.exe", kMz}}, "updater ZIP tam olarak bir installer içermeli"},
        {"empty", {}, "updater ZIP tam olarak bir installer içermeli"},
        {"extension lies", {{"setup.msi", kMz}}, "installer uzantısı ile dosya başlığı eşleşmiyor"},
        {"declared empty", {{"setup.exe", "", 0}}, "çıkarılmış installer boyutu geçersiz"},
    };
    for (const auto& c : cases) {
        // Rewrites the same artifact path for each case, so no case depends on the previous
        // archive.
        write_file(artifact(), testing::build_stored_zip(c.entries));
        auto staged = stage_installer_from_artifact(artifact(), dir.path(), "rel-2");
        if (c.error.empty()) {
            ASSERT_TRUE(staged.ok()) << c.what << ": " << staged.message();
            EXPECT_EQ(staged->path, staging("rel-2.installer.exe"));
            EXPECT_EQ(read_file(staged->path), kMz);
        } else {
            ASSERT_FALSE(staged.ok()) << c.what;
            EXPECT_EQ(staged.message(), c.error) << c.what;
            // Shows two things at once: the earlier installer is still there, and the refused
            // attempt left no temporary file beside it.
            EXPECT_EQ(staged_names(), std::vector<std::string>{"rel-2.installer.exe"}) << c.what;
        }
    }
}

using testing::get32;
using testing::set32;
using testing::shifted;

// Each archive here can be read in two ways, for instance from the front by local headers or from
// the back by the central directory. Staging must refuse it with the exact cause instead of
// picking one reading.
TEST_F(StagingTest, ArchivesThatTwoReadersWouldSeeDifferentlyAreRefused) {
    using testing::ZipBuilderEntry;
    const std::string good = testing::build_stored_zip({{"setup.exe", kMz}});
    const std::string evil = testing::build_stored_zip({{"../evil.exe", kMz}});
    const std::string two = testing::build_stored_zip({{"a.exe", kMz}, {"b.exe", kMz}});
    std::string renamed_locally = good;
    // A local header has 30 fixed bytes before the name, and "setup.exe" is 9 bytes long. The
    // replacement is also 9 bytes, so all offsets and sizes stay valid and the name is the only
    // difference from the directory entry.
    renamed_locally.replace(30, 9, "../ev.exe");  // the local header's name only
    std::string overlapping = two;
    // Finds the end of central directory record by its signature, searching from the back. The
    // four bytes at offset 16 in it hold the start of the central directory, which is where the
    // entry for a.exe begins.
    const std::size_t first_entry = get32(two, two.rfind(std::string("PK\x05\x06", 4)) + 16);
    // Offsets 20 and 24 of a directory entry are the compressed and uncompressed sizes. Both grow
    // by 8 because a stored entry has equal sizes; changing one alone would make the archive wrong
    // for another reason than the overlap.
    set32(overlapping, first_entry + 20, get32(two, first_entry + 20) + 8);  // a's data runs into b
    set32(overlapping, first_entry + 24, get32(two, first_entry + 24) + 8);
    // Where bytes are put in front of a complete archive, shifted gets their count, such as 4 for
    // "junk". The offsets then still match, and the extra data is the one thing left to object to.
    struct Case {
        const char* what;
        std::string archive;
        std::string cause;
    } cases[] = {
        // A second archive after the first: one reader lists setup.exe, another extracts ../evil.exe.
        {"two end records", evil + shifted(good, static_cast<std::uint32_t>(evil.size())),
         "more than one end of central directory record"},
        {"data before the first entry", "junk" + shifted(good, 4), "data before the first entry"},
        {"local name differs", renamed_locally, "local header name differs from its directory entry"},
        {"overlapping entries", overlapping, "overlapping entries"},
        {"bytes after the end record", good + "x", "bytes after the end of central directory record"},
    };
    for (const auto& c : cases) {
        write_file(artifact(), c.archive);
        auto staged = stage_installer_from_artifact(artifact(), dir.path(), "rel-5");
        ASSERT_FALSE(staged.ok()) << c.what;
        EXPECT_EQ(staged.message(), "updater artifact NSIS/MSI veya ZIP değil: " + c.cause) << c.what;
        // This release id has no earlier success in the folder, so the installer must not exist at
        // all after a refusal.
        EXPECT_FALSE(fs::exists(staging("rel-5.installer.exe"))) << c.what;
    }
}

// Covers the path where the entry has to be inflated, first with a correct checksum and then with
// a wrong one under the same release id, so that a bad second run would show as a changed file.
TEST_F(StagingTest, DeflatedEntryIsExtractedAndItsCrcChecked) {
    // The long run of one letter compresses well, and the distinct tail shows that extraction
    // reaches the last bytes.
    const std::string body = kMz + std::string(300000, 'z') + "tail";  // several reads in and out
    testing::ZipBuilderEntry entry{"setup.exe", body};
    entry.deflated = true;
    std::string zip = testing::build_stored_zip({entry});
    write_file(artifact(), zip);
    auto staged = stage_installer_from_artifact(artifact(), dir.path(), "rel-6");
    ASSERT_TRUE(staged.ok()) << staged.message();
    EXPECT_EQ(read_file(staged->path), body);

    // A wrong CRC-32 in both headers: the bytes are read to the end and then refused.
    const std::string before = read_file(staged->path);
    // Offset 14 in the local header is the CRC-32. Flipping one bit with ^ 1 gives a different
    // value whatever the checksum was.
    set32(zip, 14, get32(zip, 14) ^ 1);
    const std::size_t central = get32(zip, zip.rfind(std::string("PK\x05\x06", 4)) + 16);
    // The directory entry holds its copy of the CRC-32 at offset 16. It gets the same flipped bit
    // so the two headers still agree, and the refusal comes from checking the data, not from
    // comparing headers.
    set32(zip, central + 16, get32(zip, central + 16) ^ 1);
    write_file(artifact(), zip);
    auto refused = stage_installer_from_artifact(artifact(), dir.path(), "rel-6");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "installer kaynaktan okunamadı: CRC error");
    EXPECT_EQ(read_file(staging("rel-6.installer.exe")), before);
}

// A plain blocking open of a FIFO for reading waits until a writer appears, and none does here. A
// regression would therefore show as a test that hangs, not as a failed expectation.
TEST_F(StagingTest, ArtifactThatIsNotARegularFileNeverBlocks) {
    ASSERT_EQ(::mkfifo(artifact().c_str(), 0600), 0);
    auto staged = stage_installer_from_artifact(artifact(), dir.path(), "rel-7");
    ASSERT_FALSE(staged.ok());
    EXPECT_EQ(staged.message(), "updater arşivi açılamadı: not a regular file (FIFO)");
}

// Seven bytes are one short of the msi signature, so the header gives no kind and the ZIP reader
// gets the file. Only the prefix is compared because the cause after it is the ZIP reader's own
// text.
TEST_F(StagingTest, ShortFileThatIsNeitherInstallerNorZip) {
    write_file(artifact(), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7));
    auto staged = stage_installer_from_artifact(artifact(), dir.path(), "rel-3");
    ASSERT_FALSE(staged.ok());
    EXPECT_TRUE(staged.message().starts_with("updater artifact NSIS/MSI veya ZIP değil: ")) << staged.message();
}

// Calls write_staged_installer directly, so the declared size and the delivered bytes can be set
// independently. An installer with the same id and kind is staged first, which makes a partial
// overwrite visible.
TEST_F(StagingTest, RefusedInstallerLeavesTheStagedOneUntouchedAndNoFileBehind) {
    write_file(artifact(), kMz);
    ASSERT_TRUE(stage_installer_from_artifact(artifact(), dir.path(), "rel-4").ok());
    // The source delivers exactly kMz.size() bytes in each case. One less declared means too much
    // data, and one more means the data ends early. Zero and one byte above the limit are invalid
    // sizes in themselves. The last row has the right size but a header that does not fit nsis.
    struct Case {
        std::uint64_t expected;
        const char* head;
        const char* error;
    } cases[] = {
        {kMz.size() - 1, "MZ", "çıkarılmış installer boyut sınırını aştı"},
        {kMz.size() + 1, "MZ", "çıkarılmış installer beklenenden kısa"},
        {0, "MZ", "çıkarılmış installer boyutu geçersiz"},
        {kMaxStagedFileBytes + 1, "MZ", "çıkarılmış installer boyutu geçersiz"},
        {kMz.size(), "ZM", "installer uzantısı ile dosya başlığı eşleşmiyor"},
    };
    for (const auto& c : cases) {
        std::string other = std::string(c.head) + " other content";
        std::size_t offset = 0;
        // Hands out as much as the buffer takes and returns 0 once the offset reaches the end,
        // which is how the source signals the end of data. It holds references to locals of this
        // loop pass, so it must not be used after it.
        ByteSource source = [&](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
            std::size_t n = std::min(buffer.size(), other.size() - offset);
            std::copy_n(other.data() + offset, n, buffer.data());
            offset += n;
            return n;
        };
        // Cuts or pads the content to the length the table is based on. This works after the
        // lambda is built because it captured the string by reference.
        other.resize(kMz.size(), 'x');
        auto written = write_staged_installer(source, c.expected, dir.path(), "rel-4", InstallerKind::nsis);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.message(), c.error);
        EXPECT_EQ(read_file(staging("rel-4.installer.exe")), kMz) << c.error;
        EXPECT_EQ(staged_names(), std::vector<std::string>{"rel-4.installer.exe"}) << c.error;
    }
}

// Holds a signer with fixed inputs and the content it signs. The file member is initialised from
// dir, so dir must stay declared before it.
class VerifyTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    MinisignSigner signer{7, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::string content = kMz + std::string(200000, 'q');  // several 64 KiB reads
    fs::path file = dir.path() / "update.ready";

    // Describes the content as it is at the time of the call. A test that changes content
    // afterwards gets a record with the old digest and must update it itself.
    AppReleaseArtifact artifact_for(const std::string& signature_text) const {
        AppReleaseArtifact a;
        a.url = "https://velko.test/u.exe";
        a.size = content.size();
        a.sha256 = sha256_hex(content);
        a.sarvoSignature = testing::base64_of(signature_text);
        return a;
    }
    // Writes the current content to disk before each check, so changes made by a test after
    // signing do reach the verifier. The key is passed as base64 of the whole public key file.
    Result<void> verify(const AppReleaseArtifact& a) {
        write_file(file, content);
        return verify_app_artifact(file, a, testing::base64_of(signer.public_key_file()));
    }
};

TEST_F(VerifyTest, SignedArtifactVerifies) {
    auto ok = verify(artifact_for(signer.sign(bytes_of(content), "timestamp:1 file:update.exe")));
    EXPECT_TRUE(ok.ok()) << ok.message();
}

// Each row spoils one property of an otherwise valid record, and the message prefix shows which
// check caught it.
TEST_F(VerifyTest, RefusalsInOrder) {
    const std::string good = signer.sign(bytes_of(content), "timestamp:1");
    std::string tampered_comment = good;
    // "timestamp:1" is 11 characters and so is its replacement. The signature over the file itself
    // stays correct; the trusted comment is covered by a second signature, and that one no longer
    // matches.
    tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");
    // The first argument selects the key pair and the second the key id. One signer has a foreign
    // key under our id, the other our key under a foreign id. The foreign id is refused with the
    // "prehashed değil" prefix, while the foreign key fails only at the signature check.
    MinisignSigner other_key{9, {1, 2, 3, 4, 5, 6, 7, 8}};
    MinisignSigner other_id{7, {8, 7, 6, 5, 4, 3, 2, 1}};

    struct Case {
        const char* what;
        std::function<void(AppReleaseArtifact&)> change;
        std::string error_prefix;
    } cases[] = {
        {"size", [](auto& a) { a.size += 1; }, "artifact boyutu manifest ile eşleşmiyor"},
        {"signature not base64", [](auto& a) { a.sarvoSignature = "***"; }, "Sarvo updater imzası base64 değil"},
        {"signature not utf-8", [](auto& a) { a.sarvoSignature = testing::base64_of("\xff\xfe"); },
         "Sarvo updater imzası UTF-8 değil"},
        {"signature garbage", [](auto& a) { a.sarvoSignature = testing::base64_of("hello"); },
         "Sarvo updater imzası geçersiz: "},
        {"legacy form", [&](auto& a) { a = artifact_for(signer.sign(bytes_of(content), "t", false)); },
         "Sarvo updater imzası prehashed değil: "},
        {"other key id", [&](auto& a) { a = artifact_for(other_id.sign(bytes_of(content), "t")); },
         "Sarvo updater imzası prehashed değil: "},
        {"digest", [](auto& a) { a.sha256[0] = a.sha256[0] == '0' ? '1' : '0'; }, "artifact SHA-256 eşleşmiyor"},
        {"other key, same id", [&](auto& a) { a = artifact_for(other_key.sign(bytes_of(content), "t")); },
         "Sarvo updater artifact imzası doğrulanamadı: "},
        {"trusted comment", [&](auto& a) { a = artifact_for(tampered_comment); },
         "Sarvo updater artifact imzası doğrulanamadı: "},
    };
    for (const auto& c : cases) {
        // Starts from a fresh valid record each time, so changes do not add up across rows.
        auto a = artifact_for(good);
        c.change(a);
        auto result = verify(a);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_TRUE(result.message().starts_with(c.error_prefix)) << c.what << ": " << result.message();
    }
}

// Shows that a correct digest does not replace the signature. One byte changes from 'q' to 'r', so
// the size still fits, and the digest is computed again, which leaves only the signature to fail.
TEST_F(VerifyTest, TamperedFileFailsTheSignatureEvenWithAMatchingDigest) {
    auto a = artifact_for(signer.sign(bytes_of(content), "t"));
    content.back() = 'r';
    a.sha256 = sha256_hex(content);
    auto result = verify(a);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.message().starts_with("Sarvo updater artifact imzası doğrulanamadı: ")) << result.message();
}

TEST_F(VerifyTest, KeyThatIsNotBase64OrNotAKey) {
    // The wrapper opens the file before the key is looked at, so it has to exist for the key
    // errors to be reached.
    write_file(file, content);
    auto a = artifact_for(signer.sign(bytes_of(content), "t"));
    EXPECT_EQ(verify_app_artifact(file, a, "not base64!").message(), "Sarvo updater public key base64 değil");
    // 0xC3 starts a two-byte UTF-8 sequence that never continues, so this decodes as base64 but
    // not as text. The next key is valid text with two lines, yet not a key.
    EXPECT_EQ(verify_app_artifact(file, a, testing::base64_of("\xc3")).message(), "Sarvo updater public key UTF-8 değil");
    EXPECT_TRUE(verify_app_artifact(file, a, testing::base64_of("x\ny\n")).message().starts_with(
        "Sarvo updater public key geçersiz: "));
}

// Tests the limit from both sides: exactly kMaxStagedFileBytes is hashed, one more byte is
// refused.
TEST(HashFileBounded, AcceptsOneGibibyteAndRefusesOneByteMore) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "sparse";
    { std::ofstream(file, std::ios::binary); }
    // Growing the empty file this way normally makes it sparse, so it takes little disk space,
    // although the hash still reads the full length as zeros.
    fs::resize_file(file, kMaxStagedFileBytes);
    auto hash = hash_file_bounded(file);
    ASSERT_TRUE(hash.ok()) << hash.message();
    EXPECT_EQ(hash->size, kMaxStagedFileBytes);
    // SHA-256 of 1 GiB of zero bytes, from sha256sum.
    EXPECT_EQ(hash->sha256, "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14");
    fs::resize_file(file, kMaxStagedFileBytes + 1);
    EXPECT_EQ(hash_file_bounded(file).message(), "dosya boyut sınırını aştı");
    EXPECT_TRUE(hash_file_bounded(dir.path() / "missing").message().starts_with("dosya açılamadı: "));
}

// Our signer and verifier against Debian's minisign, both ways.
TEST(Minisign, AgreesWithTheMinisignCommand) {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign not installed";
    testing::TempDir dir;
    const fs::path data = dir.path() / "data.bin";
    const std::string content = "hello minisign\n";
    write_file(data, content);

    MinisignSigner signer{3, {9, 9, 9, 9, 1, 2, 3, 4}};
    write_file(dir.path() / "ours.pub", signer.public_key_file());
    // The command looks for the signature at the data file's name plus ".minisig" when no other
    // name is given, so this name matters.
    write_file(dir.path() / "data.bin.minisig", signer.sign(bytes_of(content), "ours"));
    const std::string d = dir.path().string();
    EXPECT_EQ(std::system(("minisign -Vq -p " + d + "/ours.pub -m " + d + "/data.bin").c_str()), 0);

    // -W creates the key without a password; otherwise the command would prompt and the test would
    // wait for input.
    ASSERT_EQ(std::system(("minisign -G -W -p " + d + "/theirs.pub -s " + d + "/theirs.key >/dev/null 2>&1").c_str()), 0);
    // Writes data.bin.minisig again, over our own signature, so it has to run after the command
    // has checked ours. The parsing below then reads the command's output.
    ASSERT_EQ(std::system(("minisign -S -s " + d + "/theirs.key -m " + d + "/data.bin -t theirs >/dev/null 2>&1").c_str()), 0);
    auto key = parse_minisign_public_key(read_file(dir.path() / "theirs.pub"));
    auto signature = parse_minisign_signature(read_file(dir.path() / "data.bin.minisig"));
    ASSERT_TRUE(key.ok()) << key.message();
    ASSERT_TRUE(signature.ok()) << signature.message();
    EXPECT_EQ(signature->trusted_comment, "theirs");
    // The verifier takes key and signature first, then the data through update, and gives its
    // verdict only in finish.
    auto verifier = MinisignStreamVerifier::start(*key, *signature);
    ASSERT_TRUE(verifier.ok()) << verifier.message();
    verifier->update(bytes_of(content));
    EXPECT_TRUE(verifier->finish().ok());
}

}  // namespace
}  // namespace velko::maintenance
