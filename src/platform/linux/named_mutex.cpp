#include "platform/named_mutex.h"

#include "core/os_error.h"
#include "core/sha256.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velko::platform {
namespace {

// Between a holder's bind and its listen a probe is refused; a holder that never listens is no
// holder of ours.
constexpr int kRefusedProbes = 20;
constexpr std::chrono::milliseconds kRefusedProbePause{5};

class SocketHold : public MutexHold {
public:
    explicit SocketHold(int fd) : fd_(fd) {}
    ~SocketHold() override { ::close(fd_); }  // closing the socket frees its name

private:
    int fd_;
};

MutexFailure cannot_create(std::string cause) { return MutexFailure{MutexFailure::Kind::cannot_create, std::move(cause)}; }
MutexFailure cannot_create(int code) { return cannot_create(os_error_text(code)); }

struct Address {
    sockaddr_un address{};
    socklen_t length = 0;
};

Address abstract_address(std::string_view socket_name) {
    Address a;
    a.address.sun_family = AF_UNIX;
    // A leading NUL puts the name in the abstract namespace: no file, nothing to clean up.
    std::memcpy(a.address.sun_path + 1, socket_name.data(), socket_name.size());
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket_name.size());
    return a;
}

// Who holds the name: another holder of this user, or someone else, which is an error.
MutexFailure probe_holder(const Address& address) {
    for (int attempt = 0;; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return cannot_create(errno);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
            const int saved = errno;
            ::close(fd);
            if (saved == ECONNREFUSED && attempt + 1 < kRefusedProbes) {
                std::this_thread::sleep_for(kRefusedProbePause);
                continue;
            }
            if (saved == ECONNREFUSED) return cannot_create("the mutex name is bound by a socket that does not listen");
            return cannot_create(saved);
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
        const int saved = errno;
        ::close(fd);
        if (!known) return cannot_create(saved);
        if (peer.uid != ::geteuid())
            return cannot_create("the mutex name is held by user " + std::to_string(peer.uid));
        return MutexFailure{MutexFailure::Kind::held_by_another, {}};
    }
}

class SocketMutexes : public NamedMutexes {
public:
    explicit SocketMutexes(std::string space) : space_(std::move(space)) {}

    MutexAttempt try_acquire(std::string_view name) override {
        const Address address = abstract_address(mutex_socket_name(space_, ::geteuid(), name));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return cannot_create(errno);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
            const int saved = errno;
            ::close(fd);
            if (saved == EADDRINUSE) return probe_holder(address);
            return cannot_create(saved);
        }
        // Listening lets a contender read our credentials; nothing is ever accepted.
        if (::listen(fd, SOMAXCONN) != 0) {
            const int saved = errno;
            ::close(fd);
            return cannot_create(saved);
        }
        return std::unique_ptr<MutexHold>(new SocketHold(fd));
    }

private:
    std::string space_;
};

}  // namespace

NamedMutexes& system_named_mutexes() {
    static SocketMutexes mutexes{std::string(kSystemMutexNamespace)};
    return mutexes;
}

std::unique_ptr<NamedMutexes> named_mutexes_in(std::string space) {
    return std::make_unique<SocketMutexes>(std::move(space));
}

std::string mutex_socket_name(std::string_view space, unsigned uid, std::string_view name) {
    std::string key(space);
    key += '\0';
    key += name;
    // Bounded whatever the names' length; the uid stays readable for `ss -xl`.
    return "velko-mutex-" + std::to_string(uid) + "-" + sha256_hex(key);
}

}  // namespace velko::platform
