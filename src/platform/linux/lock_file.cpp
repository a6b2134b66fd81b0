#include "platform/lock_file.h"

#include "core/os_error.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velko::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Whether the entry can be a lock file of ours: a regular file of the user's own that the user may
// read and write. A good one is never moved, whatever failed on the way to it.
bool can_hold_a_lock(const struct stat& entry) {
    return S_ISREG(entry.st_mode) && entry.st_uid == ::geteuid() && (entry.st_mode & 0600) == 0600;
}

// The system's own errors for an entry of the wrong kind (a link, a folder, no permission, a socket).
bool is_wrong_entry(int code) { return code == ELOOP || code == EISDIR || code == EACCES || code == ENXIO || code == EPERM; }

}  // namespace

Result<fs::Descriptor> take_lock_file(const OwnFolder& folder, const std::string& name, LockWait wait,
                                      std::chrono::milliseconds bound) {
    fs::Descriptor file;
    for (int attempt = 0; !file.valid(); ++attempt) {
        file = fs::Descriptor(::openat(folder.descriptor.get(), name.c_str(),
                                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        const int code = file.valid() ? 0 : errno;
        struct stat entry {};
        const bool opened_right = file.valid() && ::fstat(file.get(), &entry) == 0 && can_hold_a_lock(entry);
        if (opened_right) break;
        if (!file.valid() && !is_wrong_entry(code)) return os_error(code);
        file.reset();
        if (::fstatat(folder.descriptor.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && attempt < 3) continue;  // another program set it aside first
            return os_error(errno);
        }
        if (can_hold_a_lock(entry)) {
            if (attempt < 3) continue;  // healed by another program meanwhile
            return os_error(code);
        }
        if (attempt >= 3 || !fs::set_aside(folder.descriptor, name, entry))
            return Error(name + " yerinde " + (S_ISREG(entry.st_mode) && entry.st_uid == ::geteuid()
                                                    ? std::string("açılamayan bir dosya")
                                                    : fs::entry_kind_text(entry, ::geteuid())) +
                             " var",
                         code);
    }

    const Clock::time_point deadline = Clock::now() + bound;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return file;
        const int code = errno;
        if (code == EINTR) continue;
        if (code != EWOULDBLOCK) return os_error(code);
        const Clock::time_point now = Clock::now();
        if (wait == LockWait::none) return Error("kilit başka bir işlemde", EWOULDBLOCK);
        if (now >= deadline) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
            return Error("kilidi tutan başka bir işlem " + std::to_string(seconds) + " saniye içinde bırakmadı",
                         EWOULDBLOCK);
        }
        // Short steps first: a save holds the lock for milliseconds.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
    }
}

}  // namespace velko::platform
