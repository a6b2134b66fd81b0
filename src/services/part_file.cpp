/*
 * Writes the text to a part file in a loop that copes with short writes, syncs it, and only then
 * renames it over the target. Each step returns its own message on failure, so a later step never
 * runs on an incomplete part.
 */
#include "services/part_file.h"

#include "core/fs.h"
#include "core/os_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velko::services {
namespace {

std::string errno_text() { return os_error_text(errno); }

// Closes the descriptor on each return path. A failed open leaves a negative value, which the
// destructor skips; copying is deleted so that no descriptor is closed twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// One write may take fewer bytes than offered: if 4 of 10 are taken, the next pass offers the
// other 6. After EINTR nothing was consumed, so the same bytes are offered again.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;  // a write that takes nothing would loop for ever
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Result<void> write_part_then_replace(const std::string& part_path, const std::string& target_path,
                                     std::string_view bytes, PartCreate mode, const PartFileMessages& messages) {
    // O_TRUNC empties a leftover part, or the tail of a longer old text would survive behind a
    // shorter new one. O_NOFOLLOW makes the open fail when the part's name is a symbolic link.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW |
                (mode == PartCreate::exclusive ? O_EXCL : O_TRUNC);
    // The part stays open across the rename, as the other program's sharing rules expect.
    Fd part(::open(part_path.c_str(), flags, 0644));
    if (part.get() < 0) return Error::with_cause(messages.create, errno_text());
    if (!write_all(part.get(), bytes) || ::fsync(part.get()) != 0)
        return Error::with_cause(messages.write, errno_text());
    auto replaced = fs::rename_durably(part_path, target_path);
    if (!replaced) return Error::with_cause(messages.replace, replaced.message());
    return {};
}

}  // namespace velko::services
