/*
 * Checks a downloaded update artifact and turns it into an installer file under `staging`.
 * Verification streams the open file once through SHA-256 and the minisign verifier; staging then
 * looks at the first bytes to choose between copying the file itself and extracting the one entry
 * of a ZIP. Both routes meet in write_staged_installer, which writes a part file, checks size and
 * header, and commits it under the release's name. The functions share one descriptor and so its
 * file position, which is why each whole read begins with a rewind. Cleanup recognises files
 * purely by the names built here.
 */
#include "maintenance/staged_files.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "core/ascii.h"
#include "core/base64.h"
#include "core/fs.h"
#include "core/os_error.h"
#include "core/sha256.h"
#include "core/unicode.h"
#include "maintenance/maintenance_state.h"
#include "maintenance/minisign.h"
#include "core/zip_reader.h"

namespace velko::maintenance {
namespace fs = std::filesystem;
using velko::fs::Descriptor;
namespace {

constexpr std::array<std::uint8_t, 8> kCompoundFileSignature = {0xD0, 0xCF, 0x11, 0xE0,
                                                                0xA1, 0xB1, 0x1A, 0xE1};

// Reads at most 8 bytes with one read, for the installer header checks.
Result<std::vector<std::uint8_t>> read_header(const Descriptor& file) {
    std::vector<std::uint8_t> header(8);
    VELKO_TRY(std::size_t n, velko::fs::read_some(file, header));
    // Cut to what was read, so a file shorter than 8 bytes is judged by its real length and not by
    // the zeros the vector began with.
    header.resize(n);
    return header;
}

// Adds a read to a running total; false on 64-bit overflow.
bool add_length(std::uint64_t& total, std::size_t piece) {
    // Compares before adding, because an unsigned sum would wrap unnoticed. With `total` 3 below
    // the maximum and a piece of 4, the right side is the maximum minus 4, which is smaller than
    // `total`, so the piece is refused and `total` stays as it was.
    if (total > std::numeric_limits<std::uint64_t>::max() - piece) return false;
    total += piece;
    return true;
}

// The texts of one streamed read of a whole file.
struct StreamTexts {
    std::string_view open;
    std::string_view read;
    std::string_view overflow;
    std::string_view over_limit;
};

// Reads a file to its end in 64 KiB steps, handing each piece on; a total
// above `limit` fails before that piece is handed on. Answers the total.
Result<std::uint64_t> stream_file(const Descriptor& file, std::uint64_t limit, const StreamTexts& texts,
                                  const std::function<void(std::span<const std::uint8_t>)>& on_piece) {
    // The descriptor may stand anywhere after an earlier header check or hash; without the rewind
    // the total and the digest would cover just the rest of the file.
    if (auto start = velko::fs::rewind(file); !start) return Error::with_cause(texts.read, start.error());
    std::vector<std::uint8_t> buffer(kStagedReadBytes);
    std::uint64_t total = 0;
    for (;;) {
        auto n = velko::fs::read_some(file, buffer);
        if (!n) return Error::with_cause(texts.read, n.error());
        if (*n == 0) break;
        if (!add_length(total, *n)) return Error(std::string(texts.overflow));
        // A total equal to `limit` passes. The limit is tested on bytes really read, so a file
        // that grows after its size was taken is still stopped.
        if (total > limit) return Error(std::string(texts.over_limit));
        on_piece(std::span<const std::uint8_t>(buffer.data(), *n));
    }
    return total;
}

// The ZIP entry name rules of the installer's platform: `\` separates like
// `/`, a drive prefix or a root is refused, `..` may not climb above the start.
bool is_enclosed_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (name.empty()) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    // Depth counts the named folders entered so far. "a/../b" goes 1, 0, 1 and passes; "a/../../b"
    // goes 1, 0 and is refused at the second "..", where it would leave the start folder.
    int depth = 0;
    std::size_t start = 0;
    // `start` may equal the length, as after the trailing separator of "a/": substr then gives an
    // empty part, which counts for nothing. One step further the loop ends, before substr could
    // throw.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (depth == 0) return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

// Counts the components of a name as written ("./x" has two), so only a bare
// file name in the archive's root passes.
bool is_single_root_file(std::string_view name) {
    if (name.empty() || name.back() == '/' || name.back() == '\\') return false;
    // With no separator allowed, "setup.exe" passes while "./setup.exe" and "bin/setup.exe" are
    // refused, although is_enclosed_name accepts all three.
    return name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
}

// The entry checked is the entry extracted: both come from the one directory our reader found.
Result<StagedInstaller> stage_from_zip(const Descriptor& file, const fs::path& maintenance_folder,
                                       std::string_view release_id) {
    if (auto start = velko::fs::rewind(file); !start) return Error::with_cause("updater arşiv seek hatası", start.error());
    auto entries = read_zip_directory(file);
    if (!entries.ok()) return Error::with_cause("updater artifact NSIS/MSI veya ZIP değil", entries.error());
    // Exactly one entry, so there is no choice to make about which file is the installer; an empty
    // archive is refused here too, before front() is called.
    if (entries->size() != 1) return Error("updater ZIP tam olarak bir installer içermeli");
    const ZipEntry& entry = entries->front();
    auto reader = ZipEntryReader::open(file, entry);
    if (!reader.ok()) return Error::with_cause("updater ZIP girdisi açılamadı", reader.error());
    // Comes before the root check so that a name such as "../setup.exe" is reported as path
    // traversal; the root check would refuse it as well, but with the other text.
    if (!is_enclosed_name(entry.name)) return Error("updater ZIP path traversal içeriyor");
    if (!is_single_root_file(entry.name)) return Error("updater ZIP installer'ı kök dizinde tek dosya olmalı");
    // The extension is just a claim at this point. write_staged_installer compares it with the
    // header of the extracted bytes before the file gets its final name.
    auto kind = installer_kind_from_extension(fs::path(entry.name));
    if (!kind) return Error("updater ZIP yalnız .exe veya .msi içerebilir");
    ZipEntryReader& entry_reader = *reader;
    // Borrows the reader, which in turn needs `file`. Both outlive the call below, and the source
    // is used up within it; keeping the source beyond this function would leave it dangling.
    ByteSource source = [&entry_reader](std::span<std::uint8_t> buffer) { return entry_reader.read(buffer); };
    return write_staged_installer(source, entry.size, maintenance_folder, release_id, *kind);
}

}  // namespace

std::string_view installer_kind_text(InstallerKind kind) {
    return kind == InstallerKind::nsis ? "nsis" : "msi";
}

std::string_view installer_kind_extension(InstallerKind kind) {
    return kind == InstallerKind::nsis ? "exe" : "msi";
}

// Two bytes are enough for "MZ", but the compound-file signature must fill the whole span: a
// caller passing more than 8 bytes would not get `msi` even when the first 8 match. read_header
// therefore asks for 8.
std::optional<InstallerKind> installer_kind_from_header(std::span<const std::uint8_t> header) {
    if (header.size() < 2) return std::nullopt;
    if (header[0] == 'M' && header[1] == 'Z') return InstallerKind::nsis;
    if (header.size() == kCompoundFileSignature.size() &&
        std::equal(header.begin(), header.end(), kCompoundFileSignature.begin()))
        return InstallerKind::msi;
    return std::nullopt;
}

std::optional<InstallerKind> installer_kind_from_extension(const fs::path& path) {
    std::string name = path.filename().string();
    // Windows names: a backslash separates components too.
    if (auto slash = name.find_last_of('\\'); slash != std::string::npos) name = name.substr(slash + 1);
    auto dot = name.find_last_of('.');
    // A name that merely starts with its last dot, such as ".exe", has no extension here.
    // "Setup.EXE" gives "EXE", lowered to "exe", hence nsis; "setup.exe." gives an empty extension
    // and no kind.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) return std::nullopt;
    extension = ascii_lower(extension);
    if (extension == "exe") return InstallerKind::nsis;
    if (extension == "msi") return InstallerKind::msi;
    return std::nullopt;
}

std::pair<fs::path, fs::path> staging_artifact_paths(const fs::path& maintenance_folder,
                                                     std::string_view release_id) {
    fs::path staging = maintenance_folder / "staging";
    // These endings are repeated in release_file_suffixes, which cleanup goes by; change them
    // together.
    return {staging / (std::string(release_id) + ".part"), staging / (std::string(release_id) + ".ready")};
}

namespace {

// Steps that need no file: the updater key and the artifact's signature.
Result<MinisignStreamVerifier> start_artifact_verifier(const AppReleaseArtifact& artifact,
                                                       std::string_view updater_public_key_base64) {
    // Key and signature are each wrapped twice: this outer base64 holds the text of a minisign
    // file, which the parsers below take apart. Both are decoded before either is parsed, so an
    // encoding error in the signature is reported ahead of a malformed key.
    auto key_bytes = base64_decode(updater_public_key_base64);
    if (!key_bytes.ok()) return Error("Sarvo updater public key base64 değil");
    std::string key_text(key_bytes->begin(), key_bytes->end());
    if (!is_valid_utf8(key_text)) return Error("Sarvo updater public key UTF-8 değil");
    auto signature_bytes = base64_decode(artifact.sarvoSignature);
    if (!signature_bytes.ok()) return Error("Sarvo updater imzası base64 değil");
    std::string signature_text(signature_bytes->begin(), signature_bytes->end());
    if (!is_valid_utf8(signature_text)) return Error("Sarvo updater imzası UTF-8 değil");

    auto key = parse_minisign_public_key(key_text);
    if (!key.ok()) return Error::with_cause("Sarvo updater public key geçersiz", key.message());
    auto signature = parse_minisign_signature(signature_text);
    if (!signature.ok()) return Error::with_cause("Sarvo updater imzası geçersiz", signature.message());
    // Streaming needs a prehashed signature, one made over a digest of the file. The older
    // minisign form signs the content itself and could not be checked piece by piece, so it is
    // refused here, before the artifact is read.
    auto verifier = MinisignStreamVerifier::start(*key, *signature);
    if (!verifier.ok()) return Error::with_cause("Sarvo updater imzası prehashed değil", verifier.message());
    return verifier;
}

// Reads the file once for both checks. `length` serves as the read limit, so a file that grew
// since it was measured fails inside stream_file, and one that shrank fails on the total. The
// verifier is consumed by this call and needs a fresh start for another file.
Result<void> verify_stream(const Descriptor& file, std::uint64_t length, const AppReleaseArtifact& artifact,
                           MinisignStreamVerifier& verifier) {
    Sha256 sha;
    VELKO_TRY(std::uint64_t total,
              stream_file(file, length,
                          {"artifact açılamadı", "artifact okunamadı", "artifact boyutu taştı",
                           "artifact bildirilen boyutu aştı"},
                          [&](std::span<const std::uint8_t> piece) {
                              sha.update(piece);
                              verifier.update(piece);
                          }));
    // The digest is compared as text with the lower-case hex of finish_hex, so the manifest value
    // must be lower case too. A mismatch returns before the signature is decided.
    if (total != length || sha.finish_hex() != artifact.sha256) return Error("artifact SHA-256 eşleşmiyor");
    auto verified = verifier.finish();
    if (!verified.ok())
        return Error::with_cause("Sarvo updater artifact imzası doğrulanamadı", verified.message());
    return {};
}

}  // namespace

Result<Descriptor> open_staged_file(const fs::path& path, std::string_view context) {
    auto file = velko::fs::open_for_reading(path);
    if (!file.ok()) return Error::with_cause(context, file.error());
    return file;
}

Result<void> verify_app_artifact(const Descriptor& file, const AppReleaseArtifact& artifact,
                                 std::string_view updater_public_key_base64) {
    // The cheap refusals come first: a wrong size, then an unusable key or signature, all before
    // up to a gigabyte or so of content is hashed.
    auto length = velko::fs::file_size(file);
    if (!length.ok()) return Error::with_cause("artifact okunamadı", length.error());
    if (*length != artifact.size) return Error("artifact boyutu manifest ile eşleşmiyor");
    VELKO_TRY(MinisignStreamVerifier verifier, start_artifact_verifier(artifact, updater_public_key_base64));
    return verify_stream(file, *length, artifact, verifier);
}

// The content picks the route, not a file name: a known installer header means the artifact is
// copied as it is, and anything else has to be a ZIP with one installer in it. It does not verify
// the artifact itself, so verify_app_artifact has to have passed on the same descriptor before.
Result<StagedInstaller> stage_installer_from_artifact(const Descriptor& file, const fs::path& maintenance_folder,
                                                      std::string_view release_id) {
    if (auto start = velko::fs::rewind(file); !start) return Error::with_cause("updater başlığı okunamadı", start.error());
    auto header = read_header(file);
    if (!header.ok()) return Error::with_cause("updater başlığı okunamadı", header.error());
    auto kind = installer_kind_from_header(*header);
    if (!kind) return stage_from_zip(file, maintenance_folder, release_id);

    auto size = velko::fs::file_size(file);
    if (!size.ok()) return Error::with_cause("updater installer metadata okunamadı", size.error());
    // read_header moved the position. Without going back, the copy would lack its first 8 bytes
    // and fail as shorter than `size`.
    if (auto start = velko::fs::rewind(file); !start)
        return Error::with_cause("updater installer seek hatası", start.error());
    ByteSource source = [&file](std::span<std::uint8_t> buffer) { return velko::fs::read_some(file, buffer); };
    return write_staged_installer(source, *size, maintenance_folder, release_id, *kind);
}

Result<StagedInstaller> write_staged_installer(const ByteSource& source, std::uint64_t expected_size,
                                               const fs::path& maintenance_folder, std::string_view release_id,
                                               InstallerKind kind) {
    // Sizes from 1 byte to exactly 1 GiB are accepted; an empty installer is refused before the
    // staging folder is opened or made.
    if (expected_size < 1 || expected_size > kMaxStagedFileBytes)
        return Error("çıkarılmış installer boyutu geçersiz");
    auto staging = open_maintenance_folder(maintenance_folder, "staging", platform::MakeFolder::yes);
    if (!staging.ok()) return Error::with_cause("installer staging dizini oluşturulamadı", staging.error());

    const std::string final_name =
        std::string(release_id) + ".installer." + std::string(installer_kind_extension(kind));
    const fs::path final_path = staging->path / final_name;
    // A unique temporary name, so two programs staging at once never share one; a failed write
    // removes it rather than leaving a part file for nobody to pick up.
    auto part = velko::fs::PartFile::create(staging->descriptor, final_name);
    if (!part.ok()) return Error::with_cause("installer geçici dosyası oluşturulamadı", part.error());

    std::vector<std::uint8_t> buffer(kStagedReadBytes);
    std::uint64_t total = 0;
    // Runs until the source answers 0, even once `total` has reached `expected_size`: that last
    // read reveals surplus bytes, and for a ZIP entry it is where the CRC-32 and size are checked.
    // With 100000 bytes expected, full reads give 65536, then 34464, then 0.
    for (;;) {
        auto n = source(buffer);
        if (!n.ok()) return Error::with_cause("installer kaynaktan okunamadı", n.message());
        if (*n == 0) break;
        if (!add_length(total, *n)) return Error("çıkarılmış installer boyutu taştı");
        // Tested before the write, so the part file does not grow past the expected size.
        if (total > expected_size) return Error("çıkarılmış installer boyut sınırını aştı");
        auto written = part->write(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n));
        if (!written.ok()) return Error::with_cause("installer yazılamadı", written.message());
    }
    if (total != expected_size) return Error("çıkarılmış installer beklenenden kısa");
    // Synced before the commit, so the final name is not given to content that may still be
    // missing from the disk after a crash.
    auto synced = part->sync();
    if (!synced.ok()) return Error::with_cause("installer sync başarısız", synced.message());

    // The header is checked on the part file, before it replaces anything: a refused installer
    // leaves the one staged before in place and no file behind. The descriptor stays on the file
    // itself, so what is hashed and started later is what was checked here.
    auto check = part->open_for_reading();
    if (!check.ok()) return Error::with_cause("çıkarılmış installer okunamadı", check.error());
    auto header = read_header(*check);
    if (!header.ok()) return Error::with_cause("çıkarılmış installer okunamadı", header.error());
    auto found = installer_kind_from_header(*header);
    // A ZIP entry named "setup.msi" whose content starts with "MZ" is found as nsis while `kind`
    // is msi, and is refused here.
    if (!found || *found != kind) return Error("installer uzantısı ile dosya başlığı eşleşmiyor");

    auto committed = part->commit();
    if (!committed.ok()) return Error::with_cause("atomik dosya geçişi başarısız", committed.message());
    // The descriptor handed over stands after the header just read; rewind it before reading the
    // whole file, as hash_file_bounded does.
    return StagedInstaller{final_path, kind, std::move(check).value()};
}

Result<FileHash> hash_file_bounded(const Descriptor& file) {
    Sha256 sha;
    VELKO_TRY(std::uint64_t total,
              stream_file(file, kMaxStagedFileBytes,
                          {"dosya açılamadı", "dosya okunamadı", "dosya boyutu taştı", "dosya boyut sınırını aştı"},
                          [&](std::span<const std::uint8_t> piece) { sha.update(piece); }));
    // The size is the count of bytes that went into the digest, not the file's metadata, so the
    // two belong together even if the file changes meanwhile.
    return FileHash{total, sha.finish_hex()};
}

namespace {

// What follows the release id in the names of a release's files in `staging`. Their part files are
// named after them and end in ".part" too.
std::array<std::string, 4> release_file_suffixes() {
    // The installer endings are put together as in write_staged_installer. A new InstallerKind
    // needs an entry here, or its old installers stay in `staging`.
    return {".part", ".ready", ".installer." + std::string(installer_kind_extension(InstallerKind::nsis)),
            ".installer." + std::string(installer_kind_extension(InstallerKind::msi))};
}

bool is_staging_file_name(std::string_view name) {
    for (const std::string& suffix : release_file_suffixes())
        if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
    return false;
}

bool is_file_of_release(std::string_view name, std::string_view release_id) {
    for (const std::string& suffix : release_file_suffixes()) {
        // Whole names are compared, not a prefix: for release "1.2" the file "1.2.1.part" belongs
        // to another release, which a prefix test would wrongly keep.
        const std::string own = std::string(release_id) + suffix;
        if (name == own || velko::fs::is_part_name_of(name, own)) return true;
    }
    return false;
}

}  // namespace

void remove_other_releases(const fs::path& maintenance_folder, std::string_view release_id) {
    auto staging = open_maintenance_folder(maintenance_folder, "staging", platform::MakeFolder::no);
    // Cleanup is best effort: a folder that is absent or cannot be opened or listed ends it
    // without an error.
    if (!staging.ok()) return;
    auto names = velko::fs::folder_names(staging->descriptor);
    if (!names.ok()) return;
    // Both tests are needed. Keeping "2.0", "1.9.ready" goes, "2.0.installer.exe" stays as its
    // own, and "notes.txt" stays because it has no staging ending. Names are resolved against the
    // open folder, so a folder swapped in at the same path is not touched.
    for (const std::string& name : *names)
        if (is_staging_file_name(name) && !is_file_of_release(name, release_id))
            ::unlinkat(staging->descriptor.get(), name.c_str(), 0);  // a failure leaves it to the next staging
}

}  // namespace velko::maintenance
