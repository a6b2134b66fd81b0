#include "core/fs.h"

#include "core/os_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velko::fs {
namespace {

Error errno_error() { return make_error(os_error_text(errno)); }

std::string unique_suffix() {
    static std::atomic<unsigned long> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    char text[64];
    std::snprintf(text, sizeof text, "%ld-%lx-%lx", static_cast<long>(::getpid()),
                  static_cast<unsigned long>(ticks), counter.fetch_add(1));
    return text;
}

Result<void> sync_folder(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_error();
    const int rc = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    if (rc != 0) return make_error(os_error_text(saved));
    return {};
}

}  // namespace

Result<BoundedRead> read_bounded(const std::filesystem::path& path, std::size_t cap) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_error();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int saved = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        return make_error(os_error_text(saved ? saved : EINVAL));
    }
    BoundedRead result;
    const std::size_t limit = cap + 1;  // one byte past the cap is enough to know it is too large
    while (result.bytes.size() < limit) {
        const std::size_t want = std::min(kReadStep, limit - result.bytes.size());
        const std::size_t old = result.bytes.size();
        result.bytes.resize(old + want);
        const ssize_t n = ::read(fd, result.bytes.data() + old, want);
        if (n < 0) {
            if (errno == EINTR) {
                result.bytes.resize(old);
                continue;
            }
            const int saved = errno;
            ::close(fd);
            return make_error(os_error_text(saved));
        }
        result.bytes.resize(old + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    ::close(fd);
    result.too_large = result.bytes.size() > cap;
    return result;
}

PartFile::PartFile(int fd, std::filesystem::path part, std::filesystem::path target)
    : fd_(fd), part_(std::move(part)), target_(std::move(target)) {}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(other.fd_), committed_(other.committed_), part_(std::move(other.part_)), target_(std::move(other.target_)) {
    other.fd_ = -1;
    other.committed_ = true;
}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = other.fd_;
        committed_ = other.committed_;
        part_ = std::move(other.part_);
        target_ = std::move(other.target_);
        other.fd_ = -1;
        other.committed_ = true;
    }
    return *this;
}

PartFile::~PartFile() { discard(); }

void PartFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!committed_ && !part_.empty()) ::unlink(part_.c_str());
    committed_ = true;
}

Result<PartFile> PartFile::create(const std::filesystem::path& target) {
    // A name taken by another writer (or left by a crash) is skipped, never reused.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path part = target;
        part += "." + unique_suffix() + ".part";
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return PartFile(fd, std::move(part), target);
        if (errno != EEXIST) return errno_error();
    }
    return make_error(os_error_text(EEXIST));
}

Result<void> PartFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> PartFile::sync() {
    if (::fsync(fd_) != 0) return errno_error();
    return {};
}

Result<void> PartFile::commit() {
    if (::rename(part_.c_str(), target_.c_str()) != 0) return errno_error();
    committed_ = true;
    return sync_folder(target_);
}

Result<void> rename_durably(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (::rename(source.c_str(), target.c_str()) != 0) return errno_error();
    return sync_folder(target);
}

std::optional<AtomicWriteError> write_atomically(const std::filesystem::path& target, std::string_view bytes) {
    auto part = PartFile::create(target);
    if (!part) return AtomicWriteError{AtomicStep::create, part.message()};
    if (auto written = part->write(bytes); !written) return AtomicWriteError{AtomicStep::write, written.message()};
    if (auto synced = part->sync(); !synced) return AtomicWriteError{AtomicStep::write, synced.message()};
    if (auto moved = part->commit(); !moved) return AtomicWriteError{AtomicStep::replace, moved.message()};
    return std::nullopt;
}

}  // namespace velko::fs
