#pragma once
// File access with the two guarantees the maintenance folder relies on.
//
// Bounded reads: a file is never read whole. At most cap + 1 bytes are read, so a file larger than
// its cap is told apart from one of exactly the cap without holding more than cap + 1 bytes.
//
// Atomic replace: the new content goes to `<target>.<unique>.part`, created exclusively in the
// target's folder (two writers never share a part file), is flushed to the disk, renamed over the
// target and the folder is flushed. A reader of the target sees the old file or the new one, never
// a mixture. What it does not guarantee: that concurrent writers' changes are merged (the last
// rename wins), or durability on a file system that ignores fsync.
//
// Errors carry the operating system's text only (os_error_text); callers put their own message
// in front of it.
#include "core/result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velko::fs {

inline constexpr std::size_t kReadStep = 65536;

struct BoundedRead {
    std::string bytes;       // at most cap bytes when !too_large, cap + 1 otherwise
    bool too_large = false;  // the file holds more than cap bytes
};

// Reads up to cap + 1 bytes of a regular file, in steps of kReadStep.
Result<BoundedRead> read_bounded(const std::filesystem::path& path, std::size_t cap);

// A part file beside `target`, open for writing. Dropping it before commit() removes the part, so a
// failed write leaves nothing behind.
class PartFile {
public:
    // Creates `<target>.<unique>.part` with O_EXCL (mode 0644, no symlink followed).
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

private:
    PartFile(int fd, std::filesystem::path part, std::filesystem::path target);
    void discard();

    int fd_ = -1;
    bool committed_ = false;
    std::filesystem::path part_;
    std::filesystem::path target_;
};

// Renames `source` over `target` (same file system) and flushes the target's folder.
Result<void> rename_durably(const std::filesystem::path& source, const std::filesystem::path& target);

// Which step of write_atomically failed; the message is the system's text.
enum class AtomicStep { create, write, replace };
struct AtomicWriteError {
    AtomicStep step;
    std::string cause;
};

// PartFile::create, write, sync, commit. On failure the target is unchanged and no part remains.
// Success is an empty optional.
std::optional<AtomicWriteError> write_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace velko::fs
