#include "maintenance/staged_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "core/base64.h"
#include "core/fs.h"
#include "core/os_error.h"
#include "core/sha256.h"
#include "core/unicode.h"
#include "maintenance/minisign.h"

namespace velko::maintenance {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::uint8_t, 8> kCompoundFileSignature = {0xD0, 0xCF, 0x11, 0xE0,
                                                                0xA1, 0xB1, 0x1A, 0xE1};

std::string with_os_error(std::string_view context, int code) {
    return Error::with_cause(context, os_error_text(code)).message;
}

// A file descriptor closed at scope end.
class OpenFile {
public:
    explicit OpenFile(int fd = -1) : fd_(fd) {}
    ~OpenFile() { reset(); }
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OpenFile& operator=(OpenFile&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// One read(2), repeated only when interrupted.
ssize_t read_some(int fd, std::uint8_t* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Reads at most 8 bytes with one read, for the installer header checks.
Result<std::vector<std::uint8_t>> read_header(int fd) {
    std::vector<std::uint8_t> header(8);
    ssize_t n = read_some(fd, header.data(), header.size());
    if (n < 0) return Error(os_error_text(errno));
    header.resize(static_cast<std::size_t>(n));
    return header;
}

// Adds a read to a running total; false on 64-bit overflow.
bool add_length(std::uint64_t& total, std::size_t piece) {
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
Result<std::uint64_t> stream_descriptor(int fd, std::uint64_t limit, const StreamTexts& texts,
                                        const std::function<void(std::span<const std::uint8_t>)>& on_piece) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return Error(with_os_error(texts.read, errno));
    std::vector<std::uint8_t> buffer(kStagedReadBytes);
    std::uint64_t total = 0;
    for (;;) {
        ssize_t n = read_some(fd, buffer.data(), buffer.size());
        if (n < 0) return Error(with_os_error(texts.read, errno));
        if (n == 0) break;
        if (!add_length(total, static_cast<std::size_t>(n))) return Error(std::string(texts.overflow));
        if (total > limit) return Error(std::string(texts.over_limit));
        on_piece(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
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
    int depth = 0;
    std::size_t start = 0;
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
    return name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
}

// libzip hands out entry names as C strings, so a NUL inside a name would be
// cut off unseen. The central directory's own length field tells the truth.
Result<std::string> raw_first_entry_name(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error(os_error_text(errno));
    const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535);
    std::vector<std::uint8_t> tail(tail_size);
    if (::pread(fd, tail.data(), tail.size(), static_cast<off_t>(file_size - tail_size)) !=
        static_cast<ssize_t>(tail.size()))
        return Error("ZIP sonu okunamadı");
    auto u16 = [](const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); };
    auto u32 = [](const std::uint8_t* p) {
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    };
    for (std::size_t i = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; i-- > 0;) {
        const std::uint8_t* eocd = tail.data() + i;
        if (u32(eocd) != 0x06054b50) continue;
        std::uint64_t directory = u32(eocd + 16);
        std::array<std::uint8_t, 46> header{};
        if (::pread(fd, header.data(), header.size(), static_cast<off_t>(directory)) != 46 ||
            u32(header.data()) != 0x02014b50)
            return Error("ZIP merkez dizini okunamadı");
        std::string name(u16(header.data() + 28), '\0');
        if (::pread(fd, name.data(), name.size(), static_cast<off_t>(directory + 46)) !=
            static_cast<ssize_t>(name.size()))
            return Error("ZIP girdi adı okunamadı");
        return name;
    }
    return Error("ZIP sonu bulunamadı");
}

struct ZipArchive {
    zip_t* archive = nullptr;
    ~ZipArchive() {
        if (archive) zip_discard(archive);
    }
};
struct ZipEntry {
    zip_file_t* file = nullptr;
    ~ZipEntry() {
        if (file) zip_fclose(file);
    }
};

Result<StagedInstaller> stage_from_zip(int fd, const fs::path& maintenance_folder,
                                       std::string_view release_id) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return Error(with_os_error("updater arşiv seek hatası", errno));
    // libzip takes its own descriptor so the one the caller holds stays valid.
    int zip_fd = ::dup(fd);
    if (zip_fd < 0) return Error(with_os_error("updater artifact NSIS/MSI veya ZIP değil", errno));
    int zip_error = 0;
    ZipArchive zip;
    zip.archive = zip_fdopen(zip_fd, ZIP_RDONLY | ZIP_CHECKCONS, &zip_error);
    if (!zip.archive) {
        ::close(zip_fd);
        zip_error_t error;
        zip_error_init_with_code(&error, zip_error);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Error::with_cause("updater artifact NSIS/MSI veya ZIP değil", text);
    }
    if (zip_get_num_entries(zip.archive, 0) != 1)
        return Error("updater ZIP tam olarak bir installer içermeli");
    ZipEntry entry;
    entry.file = zip_fopen_index(zip.archive, 0, 0);
    if (!entry.file)
        return Error::with_cause("updater ZIP girdisi açılamadı", zip_strerror(zip.archive));
    auto name = raw_first_entry_name(fd);
    if (!name.ok()) return Error::with_cause("updater ZIP girdisi açılamadı", name.message());
    if (!is_enclosed_name(*name)) return Error("updater ZIP path traversal içeriyor");
    if (!is_single_root_file(*name)) return Error("updater ZIP installer'ı kök dizinde tek dosya olmalı");
    auto kind = installer_kind_from_extension(fs::path(*name));
    if (!kind) return Error("updater ZIP yalnız .exe veya .msi içerebilir");
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.archive, 0, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return Error::with_cause("updater ZIP girdisi açılamadı", zip_strerror(zip.archive));
    zip_file_t* file = entry.file;
    ByteSource source = [file](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
        zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) return Error(zip_file_strerror(file));
        return static_cast<std::size_t>(n);
    };
    VELKO_TRY(auto path, write_staged_installer(source, stat.size, maintenance_folder, release_id, *kind));
    return StagedInstaller{std::move(path), *kind};
}

}  // namespace

std::string_view installer_kind_text(InstallerKind kind) {
    return kind == InstallerKind::nsis ? "nsis" : "msi";
}

std::string_view installer_kind_extension(InstallerKind kind) {
    return kind == InstallerKind::nsis ? "exe" : "msi";
}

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
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) return std::nullopt;
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension == "exe") return InstallerKind::nsis;
    if (extension == "msi") return InstallerKind::msi;
    return std::nullopt;
}

std::pair<fs::path, fs::path> staging_artifact_paths(const fs::path& maintenance_folder,
                                                     std::string_view release_id) {
    fs::path staging = maintenance_folder / "staging";
    return {staging / (std::string(release_id) + ".part"), staging / (std::string(release_id) + ".ready")};
}

namespace {

// Steps that need no file: the updater key and the artifact's signature.
Result<MinisignStreamVerifier> start_artifact_verifier(const AppReleaseArtifact& artifact,
                                                       std::string_view updater_public_key_base64) {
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
    auto verifier = MinisignStreamVerifier::start(*key, *signature);
    if (!verifier.ok()) return Error::with_cause("Sarvo updater imzası prehashed değil", verifier.message());
    return verifier;
}

Result<void> verify_stream(int fd, std::uint64_t length, const AppReleaseArtifact& artifact,
                           MinisignStreamVerifier& verifier) {
    Sha256 sha;
    VELKO_TRY(std::uint64_t total,
              stream_descriptor(fd, length,
                                {"artifact açılamadı", "artifact okunamadı", "artifact boyutu taştı",
                                 "artifact bildirilen boyutu aştı"},
                                [&](std::span<const std::uint8_t> piece) {
                                    sha.update(piece);
                                    verifier.update(piece);
                                }));
    if (total != length || sha.finish_hex() != artifact.sha256) return Error("artifact SHA-256 eşleşmiyor");
    auto verified = verifier.finish();
    if (!verified.ok())
        return Error::with_cause("Sarvo updater artifact imzası doğrulanamadı", verified.message());
    return {};
}

}  // namespace

Result<void> verify_app_artifact(const fs::path& file, const AppReleaseArtifact& artifact,
                                 std::string_view updater_public_key_base64) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return Error(with_os_error("artifact okunamadı", errno));
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
    if (length != artifact.size) return Error("artifact boyutu manifest ile eşleşmiyor");
    VELKO_TRY(MinisignStreamVerifier verifier, start_artifact_verifier(artifact, updater_public_key_base64));
    OpenFile in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return Error(with_os_error("artifact açılamadı", errno));
    return verify_stream(in.get(), length, artifact, verifier);
}

Result<void> verify_app_artifact_descriptor(int fd, const AppReleaseArtifact& artifact,
                                            std::string_view updater_public_key_base64) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error(with_os_error("artifact okunamadı", errno));
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
    if (length != artifact.size) return Error("artifact boyutu manifest ile eşleşmiyor");
    VELKO_TRY(MinisignStreamVerifier verifier, start_artifact_verifier(artifact, updater_public_key_base64));
    return verify_stream(fd, length, artifact, verifier);
}

Result<StagedInstaller> stage_installer_from_artifact(const fs::path& artifact,
                                                      const fs::path& maintenance_folder,
                                                      std::string_view release_id) {
    OpenFile in(::open(artifact.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return Error(with_os_error("updater arşivi açılamadı", errno));
    return stage_installer_from_descriptor(in.get(), maintenance_folder, release_id);
}

Result<StagedInstaller> stage_installer_from_descriptor(int fd, const fs::path& maintenance_folder,
                                                        std::string_view release_id) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return Error(with_os_error("updater başlığı okunamadı", errno));
    auto header = read_header(fd);
    if (!header.ok()) return Error::with_cause("updater başlığı okunamadı", header.message());
    auto kind = installer_kind_from_header(*header);
    if (!kind) return stage_from_zip(fd, maintenance_folder, release_id);

    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error(with_os_error("updater installer metadata okunamadı", errno));
    if (::lseek(fd, 0, SEEK_SET) < 0) return Error(with_os_error("updater installer seek hatası", errno));
    ByteSource source = [fd](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
        ssize_t n = read_some(fd, buffer.data(), buffer.size());
        if (n < 0) return Error(os_error_text(errno));
        return static_cast<std::size_t>(n);
    };
    VELKO_TRY(auto path, write_staged_installer(source, static_cast<std::uint64_t>(st.st_size),
                                                maintenance_folder, release_id, *kind));
    return StagedInstaller{std::move(path), *kind};
}

Result<fs::path> write_staged_installer(const ByteSource& source, std::uint64_t expected_size,
                                        const fs::path& maintenance_folder, std::string_view release_id,
                                        InstallerKind kind) {
    if (expected_size < 1 || expected_size > kMaxStagedFileBytes)
        return Error("çıkarılmış installer boyutu geçersiz");
    const fs::path staging = maintenance_folder / "staging";
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return Error(with_os_error("installer staging dizini oluşturulamadı", ec.value()));

    const std::string final_name =
        std::string(release_id) + ".installer." + std::string(installer_kind_extension(kind));
    const fs::path final_path = staging / final_name;
    // A unique temporary name, so two programs staging at once never share one; a failed write
    // removes it rather than leaving a part file for nobody to pick up.
    auto part = velko::fs::PartFile::create(final_path);
    if (!part.ok()) return Error::with_cause("installer geçici dosyası oluşturulamadı", part.message());

    std::vector<std::uint8_t> buffer(kStagedReadBytes);
    std::uint64_t total = 0;
    for (;;) {
        auto n = source(buffer);
        if (!n.ok()) return Error::with_cause("installer kaynaktan okunamadı", n.message());
        if (*n == 0) break;
        if (!add_length(total, *n)) return Error("çıkarılmış installer boyutu taştı");
        if (total > expected_size) return Error("çıkarılmış installer boyut sınırını aştı");
        auto written = part->write(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n));
        if (!written.ok()) return Error::with_cause("installer yazılamadı", written.message());
    }
    if (total != expected_size) return Error("çıkarılmış installer beklenenden kısa");
    auto synced = part->sync();
    if (!synced.ok()) return Error::with_cause("installer sync başarısız", synced.message());
    auto committed = part->commit();
    if (!committed.ok()) return Error::with_cause("atomik dosya geçişi başarısız", committed.message());

    OpenFile check(::open(final_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (check.get() < 0) return Error(with_os_error("çıkarılmış installer okunamadı", errno));
    auto header = read_header(check.get());
    if (!header.ok()) return Error::with_cause("çıkarılmış installer okunamadı", header.message());
    auto found = installer_kind_from_header(*header);
    if (!found || *found != kind) return Error("installer uzantısı ile dosya başlığı eşleşmiyor");
    return final_path;
}

Result<FileHash> hash_file_bounded(const fs::path& file) {
    OpenFile in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return Error(with_os_error("dosya açılamadı", errno));
    return hash_descriptor_bounded(in.get());
}

Result<FileHash> hash_descriptor_bounded(int fd) {
    Sha256 sha;
    VELKO_TRY(std::uint64_t total,
              stream_descriptor(fd, kMaxStagedFileBytes,
                                {"dosya açılamadı", "dosya okunamadı", "dosya boyutu taştı", "dosya boyut sınırını aştı"},
                                [&](std::span<const std::uint8_t> piece) { sha.update(piece); }));
    return FileHash{total, sha.finish_hex()};
}

}  // namespace velko::maintenance
