/*
 * Reads and replaces files on Linux through open descriptors, mostly by a name relative to an open
 * folder, so that the checks and the work concern the same file. New content goes into a uniquely
 * named part file beside the target, is synced, and takes the target's name by a rename, after
 * which the folder is synced too. PartFile owns that part file and removes it unless a commit
 * succeeded. Part names carry the writer's process id, which later lets remove_stale_parts tell
 * leftovers from files still being written. Entries that block a kept file's name are moved aside
 * by set_aside.
 */
#include "core/fs.h"

#include "core/os_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velko::fs {
namespace {

// Call it straight after the failing call, before anything else can change errno. In a return
// statement it runs before the local descriptors close.
Error errno_now() { return os_error(errno); }

// Gives process id in decimal, clock ticks and a counter in lowercase hex, such as 4711-1a2b-0.
// The counter separates threads that read the same tick. part_writer and is_part_name_of parse
// this form, so all three must change together.
std::string unique_suffix() {
    static std::atomic<unsigned long> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    char text[64];
    std::snprintf(text, sizeof text, "%ld-%lx-%lx", static_cast<long>(::getpid()),
                  static_cast<unsigned long>(ticks), counter.fetch_add(1));
    return text;
}

// A bare name such as "state" has an empty parent path, which open would refuse; "." stands for
// the current folder instead.
std::filesystem::path folder_of(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A rename is an entry in the folder, not in the file, so it is the folder that has to be synced
// for the new name to survive a power loss.
Result<void> sync_folder(const std::filesystem::path& file) {
    Descriptor folder(::open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return errno_now();
    return sync(folder);
}

// Callers have already dealt with folders and regular files, so neither is named here.
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISCHR(mode)) return "character device";
    if (S_ISBLK(mode)) return "block device";
    if (S_ISSOCK(mode)) return "socket";
    return "unknown kind";
}

// Uppercase hex is refused because unique_suffix writes lowercase only; empty text is refused so
// that "--" does not pass for three numbers.
bool is_digits(std::string_view text, bool hex) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [hex](char c) {
        return (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f');
    });
}

}  // namespace

// Closes the descriptor held so far before taking the other's. Without the self-assignment test,
// reset would close the very descriptor that is to be kept.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// Afterwards the caller must close the returned descriptor; this object's destructor no longer has
// it.
int Descriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Descriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<Descriptor> open_for_reading(const std::filesystem::path& path, Links links) {
    // Non-blocking, so opening a FIFO with no writer returns at once; regular files ignore the flag.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    Descriptor file(::open(path.c_str(), flags));
    if (!file.valid()) return errno_now();
    struct stat info {};
    // The kind is read from the open descriptor, not from the path, so it describes the file that
    // is returned even if the path is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0) return errno_now();
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(info.st_mode)) return Error(std::string("not a regular file (") + kind_of(info.st_mode) + ")");
    return file;
}

// Opens a regular file directly in `folder`, with stricter rules than the path version: a link at
// the name fails with ELOOP, and a file whose owner differs from the folder's gives EPERM.
Result<Descriptor> open_for_reading_at(const Descriptor& folder, const std::string& name) {
    Descriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid()) return errno_now();
    struct stat info {};
    struct stat folder_info {};
    if (::fstat(file.get(), &info) != 0 || ::fstat(folder.get(), &folder_info) != 0) return errno_now();
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(info.st_mode)) return Error(std::string("not a regular file (") + kind_of(info.st_mode) + ")");
    if (info.st_uid != folder_info.st_uid) return os_error(EPERM);
    return file;
}

// An entry that cannot serve as the kept file (a link, a folder, a special file or another user's
// file) is moved aside and reported as ENOENT, so the caller sees a missing file and can write a
// new one. Other errors, such as EACCES or EIO, say nothing about the entry's kind and are passed
// on with the entry left in place.
Result<Descriptor> open_kept_file_at(const Descriptor& folder, const std::string& name) {
    auto file = open_for_reading_at(folder, name);
    if (file) return file;
    const int code = file.error().os_code;
    if (code != 0 && code != EISDIR && code != ELOOP && code != EPERM) return file;  // 0: not a regular file
    struct stat found {};
    // Looks at the link itself, not at its target, because set_aside compares this identity with
    // what it finds under the name.
    if (::fstatat(folder.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !set_aside(folder, name, found))
        return file;
    return os_error(ENOENT);
}

// Makes a single successful read, which may return less than the buffer holds; zero for a
// non-empty buffer means the end of the file. A read interrupted by a signal is repeated.
Result<std::size_t> read_some(const Descriptor& file, std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return errno_now();
    }
}

// Uses pread, so the descriptor's own position does not move. The count falls short of the buffer
// only at the end of the file: 32 bytes asked at offset 90 of a 100-byte file give 10.
Result<std::size_t> read_at(const Descriptor& file, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(file.get(), buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_now();
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<std::uint64_t> file_size(const Descriptor& file) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return errno_now();
    return static_cast<std::uint64_t>(info.st_size);
}

// Needed before reading a descriptor again with read_some or read_bounded, which continue from the
// current position.
Result<void> rewind(const Descriptor& file) {
    if (::lseek(file.get(), 0, SEEK_SET) < 0) return errno_now();
    return {};
}

// A write may take only part of the bytes, so the rest is offered again until none is left. On an
// error, some of the bytes may already be in the file.
Result<void> write_all(const Descriptor& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_now();
        }
        // Taking nothing without an error would otherwise repeat this loop forever.
        if (n == 0) return Error("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> sync(const Descriptor& file) {
    if (::fsync(file.get()) != 0) return errno_now();
    return {};
}

// Reads from the current position. With a cap of 10 the limit is 11: a file of 10 bytes is
// returned whole, a longer one yields 11 bytes and too_large. The bytes are then only a beginning,
// so callers test the flag before using them.
Result<BoundedRead> read_bounded(const Descriptor& file, std::size_t cap) {
    BoundedRead result;
    const std::size_t limit = cap + 1;  // one byte past the cap is enough to know it is too large
    while (result.bytes.size() < limit) {
        const std::size_t want = std::min(kReadStep, limit - result.bytes.size());
        const std::size_t old = result.bytes.size();
        result.bytes.resize(old + want);
        auto n = read_some(file, std::span(reinterpret_cast<std::uint8_t*>(result.bytes.data()) + old, want));
        if (!n) return std::move(n).error();
        // Cuts off the part of the step that was not filled, so the size is exactly what has been
        // read and the loop condition stays right.
        result.bytes.resize(old + *n);
        if (*n == 0) break;
    }
    result.too_large = result.bytes.size() > cap;
    return result;
}

Result<BoundedRead> read_bounded(const std::filesystem::path& path, std::size_t cap) {
    VELKO_TRY(Descriptor file, open_for_reading(path));
    return read_bounded(file, cap);
}

// The expected size is the cap, so a longer file is recognised after one extra byte. Failure to
// read counts as a difference. The last test looks at the path itself: a link to a file with equal
// bytes gives false.
bool holds_exactly(const std::filesystem::path& path, std::string_view bytes) {
    auto current = read_bounded(path, bytes.size());
    if (!current || current->too_large || current->bytes != bytes) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

bool holds_exactly(const Descriptor& folder, const std::string& name, std::string_view bytes) {
    auto file = open_for_reading_at(folder, name);
    if (!file) return false;
    struct stat info {};
    // One an earlier version left readable by others is written again, as the user's own.
    if (::fstat(file->get(), &info) != 0 || (info.st_mode & 077) != 0) return false;
    auto current = read_bounded(*file, bytes.size());
    return current && !current->too_large && current->bytes == bytes;
}

// For the target "a", "a.12-ab-0.part" belongs to it: the next dot in the rest is the one before
// "part". "a.bak.12-ab-0.part" has a further dot in between and belongs to "a.bak", so it is
// refused.
bool is_part_name_of(std::string_view name, std::string_view target_name) {
    if (name.size() <= target_name.size() || name.substr(0, target_name.size()) != target_name) return false;
    const std::string_view rest = name.substr(target_name.size());
    if (rest == ".part") return true;
    // ".<pid>-<ticks>-<counter>.part", as unique_suffix makes it
    return rest.front() == '.' && rest.find('.', 1) == rest.size() - 5 && part_writer(rest).has_value();
}

Result<Descriptor> open_folder(const std::filesystem::path& path) {
    Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return errno_now();
    return folder;
}

// Lists everything but "." and "..", in the order the file system gives. After eight failed reads
// in a row it returns the names gathered so far, so a list is not proof that the folder holds
// nothing else.
Result<std::vector<std::string>> folder_names(const Descriptor& folder) {
    // A listing of its own: closedir closes the duplicate, never the caller's descriptor.
    const int listing_fd = ::dup(folder.get());
    if (listing_fd < 0) return errno_now();
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        // Saved first, because close may overwrite errno.
        const int code = errno;
        ::close(listing_fd);
        return os_error(code);
    }
    ::rewinddir(listing);  // the duplicate shares the position of any listing before
    std::vector<std::string> names;
    constexpr int kFailedReadsInARow = 8;
    for (int failed = 0; failed < kFailedReadsInARow;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, and
        // it is left untouched at the end.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno == 0) break;  // the end
            ++failed;
            continue;
        }
        failed = 0;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

// Returns the process id from a name in the form unique_suffix gives, whatever the target:
// "a.4711-1f-0.part" gives 4711. A plain "a.part" has no writer and gives nothing.
std::optional<long> part_writer(std::string_view name) {
    if (name.size() <= 5 || !name.ends_with(".part")) return std::nullopt;
    name.remove_suffix(5);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view suffix = name.substr(dot + 1);
    const auto first = suffix.find('-');
    // A missing first hyphen carries npos over, so the single test below covers both hyphens.
    const auto second = first == std::string_view::npos ? first : suffix.find('-', first + 1);
    if (second == std::string_view::npos || !is_digits(suffix.substr(0, first), false) ||
        !is_digits(suffix.substr(first + 1, second - first - 1), true) || !is_digits(suffix.substr(second + 1), true) ||
        first > 9)
        return std::nullopt;
    // At most nine digits get here, which fit even a 32-bit long, so stol cannot throw for range.
    return std::stol(std::string(suffix.substr(0, first)));
}

// Removes a leftover at once when its writer's process no longer exists, otherwise when it is at
// least `age` old. The age rule also covers names without a process id and ids that another
// process has since been given. Failures are passed over, since this is only tidying before a
// write.
void remove_stale_parts(const Descriptor& folder, std::string_view target_name, std::chrono::seconds age) {
    auto names = folder_names(folder);
    if (!names) return;
    const auto now = std::chrono::system_clock::now();
    for (const std::string& name : *names) {
        const auto writer = part_writer(name);
        // Ours by their name's form, of any target: each event of the queue has a target of its own.
        if (!writer && !is_part_name_of(name, target_name)) continue;
        struct stat info {};
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
        // Signal 0 sends nothing and only tests for the process. ESRCH means it is gone; EPERM
        // would mean it exists under another user, so that file waits for its age.
        const bool writer_gone = writer && ::kill(static_cast<pid_t>(*writer), 0) != 0 && errno == ESRCH;
        if (!writer_gone && now - modified < age) continue;
        // Best effort: another writer may be removing the same leftover.
        ::unlinkat(folder.get(), name.c_str(), 0);
    }
}

namespace {

// Removes `name` in `folder` and, for a folder, everything in it, never through a link.
void remove_tree_at(const Descriptor& folder, const std::string& name) {
    // Tries unlink first, which removes files and links themselves; Linux answers EISDIR for a
    // folder, and only then is it opened and emptied. O_NOFOLLOW below refuses a link put in the
    // folder's place in between. The folder itself can go only once it is empty.
    if (::unlinkat(folder.get(), name.c_str(), 0) == 0 || errno != EISDIR) return;
    Descriptor inner(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.valid()) {
        if (auto names = folder_names(inner))
            for (const std::string& entry : *names) remove_tree_at(inner, entry);
    }
    ::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR);
}

}  // namespace

// Renames the entry to its own name plus kAsideSuffix, where it replaces what was set aside
// before, so one earlier entry is kept per name. `found` is the caller's stat of the entry and
// must come from a call that does not follow links.
bool set_aside(const Descriptor& folder, std::string_view name, const struct stat& found) {
    struct stat now {};
    const std::string entry(name);
    const std::string aside = entry + std::string(kAsideSuffix);
    if (::fstatat(folder.get(), entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // Device and inode together identify the entry. If another process has put something new under
    // the name since the caller looked, it stays where it is.
    if (now.st_dev != found.st_dev || now.st_ino != found.st_ino) return false;
    if (auto moved = rename_at(folder, entry, aside); !moved) {
        const int code = moved.error().os_code;
        // These codes mean that the older entry is in the way: a file cannot replace a folder, a
        // folder cannot replace a file or a folder with content. That entry is removed and the
        // rename tried once more; other errors end the attempt.
        if (code != EISDIR && code != ENOTDIR && code != ENOTEMPTY && code != EEXIST) return false;
        remove_tree_at(folder, aside);
        if (!rename_at(folder, entry, aside)) return false;
    }
    // The bytes kept beside are the user's alone, whatever mode they had; a link has no mode of its
    // own, and another user's file may not be changed.
    if (S_ISDIR(found.st_mode) || S_ISREG(found.st_mode))
        (void)::fchmodat(folder.get(), aside.c_str(), S_ISDIR(found.st_mode) ? 0700 : 0600, 0);
    return true;
}

// Ownership is named only for folders and regular files; links and special files are described by
// kind whoever owns them. `entry` must come from a stat that does not follow links, or a link
// would be described as its target.
std::string entry_kind_text(const struct stat& entry, unsigned owner) {
    if (S_ISLNK(entry.st_mode)) return "bir bağlantı";
    if (S_ISDIR(entry.st_mode)) return entry.st_uid == owner ? "bir klasör" : "başka bir kullanıcının klasörü";
    if (S_ISFIFO(entry.st_mode)) return "bir FIFO";
    if (S_ISSOCK(entry.st_mode)) return "bir soket";
    if (S_ISCHR(entry.st_mode) || S_ISBLK(entry.st_mode)) return "bir aygıt dosyası";
    if (entry.st_uid != owner) return "başka bir kullanıcının dosyası";
    return "bir dosya";
}

PartFile::PartFile(Descriptor folder, Descriptor file, std::string part, std::string target)
    : folder_(std::move(folder)), file_(std::move(file)), part_(std::move(part)), target_(std::move(target)) {}

PartFile::PartFile(PartFile&& other) noexcept
    : folder_(std::move(other.folder_)), file_(std::move(other.file_)), committed_(other.committed_),
      part_(std::move(other.part_)), target_(std::move(other.target_)) {
    // The source now counts as finished, so its destructor does not unlink the part file that this
    // object has taken over.
    other.committed_ = true;
}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        // Has to run while folder_ and part_ still hold the old values, since it unlinks this
        // object's own unfinished part file.
        discard();
        folder_ = std::move(other.folder_);
        file_ = std::move(other.file_);
        committed_ = other.committed_;
        part_ = std::move(other.part_);
        target_ = std::move(other.target_);
        other.committed_ = true;
    }
    return *this;
}

PartFile::~PartFile() { discard(); }

// Setting committed_ at the end makes a second call harmless, as when the destructor follows an
// assignment. folder_ stays open here because unlinkat needs it.
void PartFile::discard() {
    file_.reset();
    if (!committed_ && !part_.empty()) ::unlinkat(folder_.get(), part_.c_str(), 0);
    committed_ = true;
}

// Duplicates the folder's descriptor, so the part file can outlive the caller's. The file is
// readable and writable by its owner alone.
Result<PartFile> PartFile::create(const Descriptor& folder, std::string_view name) {
    Descriptor own(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) return errno_now();
    return create(std::move(own), name, 0600);
}

// For files that other users may read: the mode is 0644, less what the umask takes away.
Result<PartFile> PartFile::create_shared(const std::filesystem::path& target) {
    VELKO_TRY(Descriptor folder, open_folder(folder_of(target)));
    return create(std::move(folder), target.filename().string(), 0644);
}

Result<PartFile> PartFile::create(Descriptor folder, std::string_view name, unsigned mode) {
    remove_stale_parts(folder, name);
    // A name taken by another writer (or left by a crash) is skipped, never reused.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string part = std::string(name) + "." + unique_suffix() + ".part";
        // O_EXCL fails with EEXIST when the name is taken, even by a link, so only a file made by
        // this call is written to. Each attempt gets a new suffix from the counter.
        Descriptor file(::openat(folder.get(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 static_cast<mode_t>(mode)));
        if (file.valid()) return PartFile(std::move(folder), std::move(file), std::move(part), std::string(name));
        if (errno != EEXIST) return errno_now();
    }
    return os_error(EEXIST);
}

Result<void> PartFile::write(std::string_view bytes) { return write_all(file_, bytes); }

Result<void> PartFile::sync() { return fs::sync(file_); }

// The writing descriptor is write-only, so reading back takes a second one, which starts at the
// first byte and has its own position.
Result<Descriptor> PartFile::open_for_reading() const {
    VELKO_TRY(Descriptor file, open_for_reading_at(folder_, part_));
    struct stat written {};
    struct stat opened {};
    if (::fstat(file_.get(), &written) != 0 || ::fstat(file.get(), &opened) != 0) return errno_now();
    // The part file is reopened by name, so its identity is compared with the file being written;
    // if the name now leads to another file the result is ESTALE.
    if (written.st_dev != opened.st_dev || written.st_ino != opened.st_ino) return os_error(ESTALE);
    return file;
}

// Puts the part file in the target's place in one step, so readers see either the old file or the
// new. It does not sync the file's content; call sync before it. An error from the final folder
// sync comes after the rename, when the target already has the new content.
Result<void> PartFile::commit() {
    if (::renameat(folder_.get(), part_.c_str(), folder_.get(), target_.c_str()) != 0) {
        // A folder at the target's name would fail every write of it for good: it goes aside.
        struct stat found {};
        if (errno != EISDIR || ::fstatat(folder_.get(), target_.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
            !set_aside(folder_, target_, found) ||
            ::renameat(folder_.get(), part_.c_str(), folder_.get(), target_.c_str()) != 0)
            return errno_now();
    }
    committed_ = true;
    return fs::sync(folder_);
}

// Like commit, but an existing target is kept and the call fails with EEXIST. The part file then
// remains until discard removes it.
Result<void> PartFile::commit_new() {
    if (::renameat2(folder_.get(), part_.c_str(), folder_.get(), target_.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL) return errno_now();
        // A file system without the flag: a hard link never replaces either; the part name then goes.
        if (::linkat(folder_.get(), part_.c_str(), folder_.get(), target_.c_str(), 0) != 0) return errno_now();
        ::unlinkat(folder_.get(), part_.c_str(), 0);
    }
    committed_ = true;
    return fs::sync(folder_);
}

namespace {

// 0 when `name` (relative to `at`) was made or was there already, else the errno. mkdir's mode goes
// through the umask, so the made folder is set to 0700 after.
int make_private_folder(int at, const char* name) {
    // An entry already there counts as success and keeps its mode; only a folder made by this call
    // is set to 0700.
    if (::mkdirat(at, name, 0700) != 0) return errno == EEXIST ? 0 : errno;
    Descriptor made(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid() || ::fchmod(made.get(), 0700) != 0) return errno;
    return 0;
}

// Tries the deepest folder first and goes up only on ENOENT. For /a/b/c with only /a present, c
// fails, the call for /a/b makes b, and c is then tried again. The root and an empty path end the
// recursion.
int make_private_chain(const std::filesystem::path& path) {
    const int code = make_private_folder(AT_FDCWD, path.c_str());
    if (code != ENOENT || !path.has_relative_path() || path.parent_path() == path) return code;
    if (const int above = make_private_chain(path.parent_path()); above != 0) return above;
    return make_private_folder(AT_FDCWD, path.c_str());
}

}  // namespace

Result<void> make_private_folders(const std::filesystem::path& path) {
    if (const int code = make_private_chain(path); code != 0) return os_error(code);
    return {};
}

Result<void> make_private_folder_at(const Descriptor& folder, const std::string& name) {
    if (const int code = make_private_folder(folder.get(), name.c_str()); code != 0) return os_error(code);
    return {};
}

// Does not copy: between file systems the rename fails with EXDEV and the source stays in place.
Result<void> rename_durably(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (::rename(source.c_str(), target.c_str()) != 0) return errno_now();
    return sync_folder(target);
}

// Both names lie in the same folder, so one sync covers the old name's removal and the new name's
// entry.
Result<void> rename_at(const Descriptor& folder, const std::string& source, const std::string& target) {
    if (::renameat(folder.get(), source.c_str(), folder.get(), target.c_str()) != 0) return errno_now();
    return sync(folder);
}

namespace {

// The content is synced before the rename; in the other order a power loss could leave the
// target's name on incomplete content. On an early return the part file's destructor removes it,
// and the old target stays unless the rename had already happened.
Result<void> write_through(Result<PartFile> part, std::string_view bytes, const AtomicTexts& texts) {
    auto in_context = [](std::string_view context, Error cause) {
        // An empty text adds no context, so the cause reaches the caller unchanged.
        return context.empty() ? std::move(cause) : Error::with_cause(context, cause);
    };
    if (!part) return in_context(texts.create, std::move(part).error());
    if (auto written = part->write(bytes); !written) return in_context(texts.write, std::move(written).error());
    if (auto synced = part->sync(); !synced) return in_context(texts.write, std::move(synced).error());
    if (auto moved = part->commit(); !moved) return in_context(texts.replace, std::move(moved).error());
    return {};
}

}  // namespace

Result<void> write_atomically(const Descriptor& folder, std::string_view name, std::string_view bytes,
                              const AtomicTexts& texts) {
    return write_through(PartFile::create(folder, name), bytes, texts);
}

// Gives the target mode 0644 through create_shared, where write_atomically gives 0600; the steps
// are otherwise the same.
Result<void> write_shared_atomically(const std::filesystem::path& target, std::string_view bytes,
                                     const AtomicTexts& texts) {
    return write_through(PartFile::create_shared(target), bytes, texts);
}

}  // namespace velko::fs
