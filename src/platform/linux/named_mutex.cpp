#include "platform/named_mutex.h"

#include "core/os_error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velko::platform {
namespace {

class FileLockHold : public MutexHold {
public:
    explicit FileLockHold(int fd) : fd_(fd) {}
    ~FileLockHold() override { ::close(fd_); }  // closing the file releases the lock

private:
    int fd_;
};

MutexFailure cannot_create(int code) { return MutexFailure{MutexFailure::Kind::cannot_create, os_error_text(code)}; }

std::string lock_path(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/" + lock_file_name(name);
    // /tmp is shared: the user id in the name keeps users apart, the owner check keeps out a file
    // another user planted under that name.
    return "/tmp/velko-" + std::to_string(::geteuid()) + "-" + lock_file_name(name);
}

class FileLockMutexes : public NamedMutexes {
public:
    MutexAttempt try_acquire(std::string_view name) override {
        const std::string path = lock_path(name);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return cannot_create(errno);
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const int saved = errno;
            ::close(fd);
            return cannot_create(saved);
        }
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            ::close(fd);
            return cannot_create(EPERM);
        }
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int saved = errno;
            if (saved == EINTR) continue;
            ::close(fd);
            if (saved == EWOULDBLOCK) return MutexFailure{MutexFailure::Kind::held_by_another, {}};
            return cannot_create(saved);
        }
        return std::unique_ptr<MutexHold>(new FileLockHold(fd));
    }
};

}  // namespace

NamedMutexes& system_named_mutexes() {
    static FileLockMutexes mutexes;
    return mutexes;
}

}  // namespace velko::platform
