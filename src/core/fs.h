#pragma once
// File access with the guarantees the maintenance folder relies on.
//
// Reads: a file is opened without blocking and read only when it is a regular file, so a FIFO, a
// device or a folder where a file should be gives an error at once instead of a hang. A file is
// never read whole: at most cap + 1 bytes are read, so a file larger than its cap is told apart from
// one of exactly the cap without holding more than cap + 1 bytes.
//
// Atomic replace (the one writer of every file the programs replace): the new content goes to
// `<target>.<unique>.part`, created exclusively in the target's folder without following a link (two
// writers never share a part file, a link or folder left at a part name blocks nothing), is flushed
// to the disk, renamed over the target and the folder is flushed. A failed write removes its part.
// The user's data is written in a folder given by its descriptor (one that passed the check of
// platform::open_data_folder): the part is made mode 0600 and every name is reached from that
// descriptor, never looked up by path again. Only files the desktop reads by its own convention
// (the autostart entry) are written by path, mode 0644 (before the umask).
// A reader of the target sees the old file or the new one, never a mixture. Part files a killed
// writer left in a folder are removed by the folder's next writer (remove_stale_parts). What it
// does not guarantee: that concurrent writers' changes are merged (the last rename wins), or
// durability on a file system that ignores fsync.
//
// Errors carry the operating system's text only (os_error_text) and its code; callers put their
// own message in front of it.
#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace velko::fs {

inline constexpr std::size_t kReadStep = 65536;
// A part file this old has no live writer: no save takes an hour.
inline constexpr std::chrono::seconds kStalePartAge{3600};

// An open file descriptor, closed when dropped.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

enum class Links { follow, refuse };

// Opens a regular file for reading without blocking. A folder gives the system's "Is a directory";
// a FIFO, device or socket gives "not a regular file" with its kind; with Links::refuse a symbolic
// link at the path gives the system's text for it.
Result<Descriptor> open_for_reading(const std::filesystem::path& path, Links links = Links::follow);

// The same for `name` in `folder`, never through a link; a file whose owner is not the folder's
// (one somebody else left in a folder that others could once write) is refused with EPERM.
Result<Descriptor> open_for_reading_at(const Descriptor& folder, const std::string& name);

// open_for_reading_at for a file of a fixed name the programs keep: an entry of the wrong kind at
// the name (a folder, FIFO or link, another user's file) is set aside (set_aside) and the file
// counts as missing (ENOENT), so the next write makes it anew.
Result<Descriptor> open_kept_file_at(const Descriptor& folder, const std::string& name);

// Opens a folder, to list it and to work on its entries relative to it.
Result<Descriptor> open_folder(const std::filesystem::path& path);

// The names in `folder` but "." and "..", read entry by entry from its start: a read that fails is
// skipped and the listing goes on past it; only a listing that keeps failing is given up, keeping
// what it found.
Result<std::vector<std::string>> folder_names(const Descriptor& folder);

// One read(2) into `buffer`, repeated only when interrupted; 0 at the end of the file.
Result<std::size_t> read_some(const Descriptor& file, std::span<std::uint8_t> buffer);
// Reads from `offset` until `buffer` is full; fewer bytes only at the end of the file.
Result<std::size_t> read_at(const Descriptor& file, std::uint64_t offset, std::span<std::uint8_t> buffer);
// The file's size from fstat.
Result<std::uint64_t> file_size(const Descriptor& file);
// Sets the position to the start.
Result<void> rewind(const Descriptor& file);
// Writes all bytes; a write that takes nothing fails instead of looping.
Result<void> write_all(const Descriptor& file, std::string_view bytes);
// fsync(2).
Result<void> sync(const Descriptor& file);

struct BoundedRead {
    std::string bytes;       // at most cap bytes when !too_large, cap + 1 otherwise
    bool too_large = false;  // the file holds more than cap bytes
};

// Reads up to cap + 1 bytes from the file's position, in steps of kReadStep.
Result<BoundedRead> read_bounded(const Descriptor& file, std::size_t cap);
// open_for_reading, then read_bounded.
Result<BoundedRead> read_bounded(const std::filesystem::path& path, std::size_t cap);

// Whether `path` is a regular file, not reached through a link, holding exactly `bytes`: a writer of
// a file rewritten at every start leaves it alone then, so the start does not wait for the disk.
bool holds_exactly(const std::filesystem::path& path, std::string_view bytes);
// The same for `name` in `folder`, the user's data: a file others can read does not count, so that
// it is written again as the user's own.
bool holds_exactly(const Descriptor& folder, const std::string& name, std::string_view bytes);

// A part file beside its target, open for writing. Dropping it before commit() removes the part, so
// a failed write leaves nothing behind.
class PartFile {
public:
    // Removes the stale part files of `name` in `folder`, then creates `<name>.<unique>.part` there
    // with O_EXCL, mode 0600, no link followed. The part keeps its own descriptor of the folder.
    static Result<PartFile> create(const Descriptor& folder, std::string_view name);
    // The same beside `target`, mode 0644: for the desktop's own files only (see above).
    static Result<PartFile> create_shared(const std::filesystem::path& target);

    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    const std::string& name() const { return part_; }

    Result<void> write(std::string_view bytes);
    Result<void> sync();
    // The part file itself, opened again for reading from the folder's descriptor; refused when the
    // name no longer leads to the file written.
    Result<Descriptor> open_for_reading() const;
    // Renames the part over the target and flushes the folder; a folder at the target's name is set
    // aside first (set_aside). The file stays open until the object is dropped; after a successful
    // commit there is no part left to remove.
    Result<void> commit();
    // The same, but only when the target does not exist: fails with EEXIST (kept in the error's
    // os_code) when it does; the part is then removed when the object is dropped.
    Result<void> commit_new();

private:
    static Result<PartFile> create(Descriptor folder, std::string_view name, unsigned mode);
    PartFile(Descriptor folder, Descriptor file, std::string part, std::string target);
    void discard();

    Descriptor folder_;
    Descriptor file_;
    bool committed_ = false;
    std::string part_;
    std::string target_;
};

// Whether `name` is a part file name of the target file name `target_name` (ours, or the fixed
// `<name>.part` an earlier version used).
bool is_part_name_of(std::string_view name, std::string_view target_name);

// The process id a part file's name gives its writer (`<target>.<pid>-<ticks>-<counter>.part`), or
// none for a name of another form.
std::optional<long> part_writer(std::string_view name);

// Removes the part files in `folder` that no writer will finish: one of ours (of any target) whose
// writer's process has ended (a writer killed mid-write), and one of ours or the fixed part of
// `name` older than `age`. Regular files only, never through a link. A process in another pid
// namespace sharing the folder counts as ended; the programs run in the user's own.
void remove_stale_parts(const Descriptor& folder, std::string_view name, std::chrono::seconds age = kStalePartAge);

// Makes `path` and its missing parents, each mode 0700 whatever the umask: a folder the programs make
// is the user's alone, as the XDG rule asks of a missing base folder. A folder that exists is left as
// it is (its mode included). The error is the system's, its code kept.
Result<void> make_private_folders(const std::filesystem::path& path);
// The same for the one folder `name` in `folder`.
Result<void> make_private_folder_at(const Descriptor& folder, const std::string& name);
// An entry that is not what the programs keep at its name (a folder, FIFO or link where a file goes,
// a file where a folder goes, another user's file) would fail that name's every use for good: it is
// moved aside to `<name>.damaged` in the same folder, where no program reads it. `found` is the entry
// as fstatat saw it without following a link; it is moved only while the name still leads to it (a
// program that healed the name first keeps what it made). The last one set aside is kept: an
// earlier one is replaced, removed first where it is of the other kind. Regular files and folders
// kept beside are tightened to 0600 and 0700. Whether the entry is now beside.
bool set_aside(const Descriptor& folder, std::string_view name, const struct stat& found);
inline constexpr std::string_view kAsideSuffix = ".damaged";
// What an entry is, in the words of the programs' texts ("bir klasör", "başka bir kullanıcının
// dosyası", ...), for a place that `owner` keeps.
std::string entry_kind_text(const struct stat& entry, unsigned owner);

// Renames `source` over `target` (same file system) and flushes the target's folder.
Result<void> rename_durably(const std::filesystem::path& source, const std::filesystem::path& target);
// Renames `source` over `target`, both in `folder`, and flushes the folder.
Result<void> rename_at(const Descriptor& folder, const std::string& source, const std::string& target);

// The caller's message for each step of write_atomically; each is followed by ": " and the system's
// text. An empty context gives the system's text alone.
struct AtomicTexts {
    std::string_view create;
    std::string_view write;    // writing or flushing the part
    std::string_view replace;  // the rename or the folder flush
};

// PartFile::create, write, sync, commit. On failure the target is unchanged and no part remains.
Result<void> write_atomically(const Descriptor& folder, std::string_view name, std::string_view bytes,
                              const AtomicTexts& texts = {});
// The same with PartFile::create_shared, for the desktop's own files.
Result<void> write_shared_atomically(const std::filesystem::path& target, std::string_view bytes,
                                     const AtomicTexts& texts = {});

}  // namespace velko::fs
