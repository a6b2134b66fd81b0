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
// A reader of the target sees the old file or the new one, never a mixture. Part files of the same
// target that a crashed writer left are removed by the next writer once they are an hour old (a
// younger one may belong to a live writer). What it does not guarantee: that concurrent writers'
// changes are merged (the last rename wins), or durability on a file system that ignores fsync.
//
// Errors carry the operating system's text only (os_error_text) and its code; callers put their
// own message in front of it.
#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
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

// A part file beside `target`, open for writing. Dropping it before commit() removes the part, so a
// failed write leaves nothing behind.
class PartFile {
public:
    // Removes the target's stale part files, then creates `<target>.<unique>.part` with O_EXCL
    // (mode 0644, no symlink followed).
    static Result<PartFile> create(const std::filesystem::path& target);

    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    const std::filesystem::path& path() const { return part_; }
    const std::filesystem::path& target() const { return target_; }

    Result<void> write(std::string_view bytes);
    Result<void> sync();
    // Renames the part over the target and flushes the folder. The file stays open until the
    // object is dropped; after a successful commit there is no part left to remove.
    Result<void> commit();
    // The same, but only when the target does not exist: fails with EEXIST (kept in the error's
    // os_code) when it does; the part is then removed when the object is dropped.
    Result<void> commit_new();

private:
    PartFile(Descriptor file, std::filesystem::path part, std::filesystem::path target);
    void discard();

    Descriptor file_;
    bool committed_ = false;
    std::filesystem::path part_;
    std::filesystem::path target_;
};

// Whether `name` is a part file name of the target file name `target_name` (ours, or the fixed
// `<name>.part` an earlier version used).
bool is_part_name_of(std::string_view name, std::string_view target_name);

// Removes the part files of `target` older than `age`: regular files only, never through a link.
void remove_stale_parts(const std::filesystem::path& target, std::chrono::seconds age = kStalePartAge);

// Renames `source` over `target` (same file system) and flushes the target's folder.
Result<void> rename_durably(const std::filesystem::path& source, const std::filesystem::path& target);

// The caller's message for each step of write_atomically; each is followed by ": " and the system's
// text. An empty context gives the system's text alone.
struct AtomicTexts {
    std::string_view create;
    std::string_view write;    // writing or flushing the part
    std::string_view replace;  // the rename or the folder flush
};

// PartFile::create, write, sync, commit. On failure the target is unchanged and no part remains.
Result<void> write_atomically(const std::filesystem::path& target, std::string_view bytes,
                              const AtomicTexts& texts = {});

}  // namespace velko::fs
