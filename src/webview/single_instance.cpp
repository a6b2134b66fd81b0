#include "webview/single_instance.h"

#include "core/os_error.h"
#include "platform/user_home.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velko::webview {
namespace fs = std::filesystem;

struct SingleInstanceAccess {
    static SingleInstance* make() { return new SingleInstance(); }
    static void set(SingleInstance& instance, int lock_fd, const fs::path& lock_path, const fs::path& socket_path) {
        instance.lock_fd_ = lock_fd;
        instance.lock_path_ = lock_path;
        instance.socket_path_ = socket_path;
    }
    static void listen_on(SingleInstance& instance, int fd, int stop_fd) {
        instance.listen_fd_ = fd;
        instance.stop_fd_ = stop_fd;
    }
};

namespace {

// How long a later start waits, per try, to send its hand-off and for the answer.
constexpr int kIoTimeoutMs = 2000;
// Connections read at once; more wait in the backlog until one is done or dropped.
constexpr size_t kPeersAtOnce = 32;

constexpr std::string_view kCannotStart = "Tek örnek denetimi başlatılamadı";

// The failed call's errno, read before anything else can change it.
Error cannot_start(std::string_view context) {
    const int code = errno;
    return os_error(std::string(kCannotStart) + ": " + std::string(context), code);
}

void put_u32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool get_u32(std::string_view& in, uint32_t& value) {
    if (in.size() < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

bool get_text(std::string_view& in, std::string& text) {
    uint32_t size = 0;
    if (!get_u32(in, size) || size > in.size()) return false;
    text.assign(in.substr(0, size));
    in.remove_prefix(size);
    return true;
}

bool wait_fd(int fd, short events) {
    pollfd p{fd, events, 0};
    int r;
    do r = ::poll(&p, 1, kIoTimeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        if (!wait_fd(fd, POLLOUT)) return false;
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

sockaddr_un address_of(const fs::path& path, bool& fits) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    fits = text.size() < sizeof(address.sun_path);
    if (fits) std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Connects and hands over; true when the running instance confirmed.
// Sends the hand-off over a fresh connection. The connection, to read the answer from, or -1 when
// nothing was delivered.
int deliver(const fs::path& path, const Handoff& self) {
    bool fits = false;
    sockaddr_un address = address_of(path, fits);
    if (!fits) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !write_all(fd, handoff_encode(self))) {
        ::close(fd);
        return -1;
    }
    ::shutdown(fd, SHUT_WR);
    return fd;
}

enum class Answer { acknowledged, not_yet, refused };

// The running instance's answer to a delivered hand-off; refused when the connection ended without it.
Answer read_answer(int fd) {
    if (!wait_fd(fd, POLLIN)) return Answer::not_yet;
    char ack = 0;
    ssize_t n = ::recv(fd, &ack, 1, 0);
    if (n < 0 && errno == EINTR) return Answer::not_yet;
    return n == 1 && ack == 'k' ? Answer::acknowledged : Answer::refused;
}

}  // namespace

std::string handoff_encode(const Handoff& handoff) {
    std::string out;
    put_u32(out, static_cast<uint32_t>(handoff.argv.size()));
    for (const std::string& arg : handoff.argv) {
        put_u32(out, static_cast<uint32_t>(arg.size()));
        out += arg;
    }
    put_u32(out, static_cast<uint32_t>(handoff.cwd.size()));
    out += handoff.cwd;
    return out;
}

std::optional<Handoff> handoff_decode(std::string_view in) {
    Handoff handoff;
    uint32_t count = 0;
    if (!get_u32(in, count) || count > in.size() / 4) return std::nullopt;
    handoff.argv.resize(count);
    for (std::string& arg : handoff.argv) {
        if (!get_text(in, arg)) return std::nullopt;
    }
    if (!get_text(in, handoff.cwd) || !in.empty()) return std::nullopt;
    return handoff;
}

SingleInstance::~SingleInstance() {
    if (reader_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
        reader_.join();
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::remove_socket_name() {
    if (listen_fd_ >= 0) ::unlink(socket_path_.c_str());
}

namespace {

using Clock = std::chrono::steady_clock;

struct Peer {
    int fd;
    Clock::time_point deadline;
    std::string bytes;
};

// Reads what the peer has sent so far. Done (and to be closed) when it ended, failed or sent too
// much; a well-formed hand-off is then answered and passed on.
bool read_peer(Peer& peer, const std::function<void(Handoff)>& received) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        if (n == 0) break;
        peer.bytes.append(buffer, static_cast<size_t>(n));
        if (peer.bytes.size() > kHandoffCap) return true;
    }
    if (auto handoff = handoff_decode(peer.bytes)) {
        received(std::move(*handoff));
        // The peer only shut its sending side: one byte always fits in the empty buffer.
        ::send(peer.fd, "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return true;
}

void accept_peers(int listen_fd, std::vector<Peer>& peers) {
    while (peers.size() < kPeersAtOnce) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        peers.push_back({fd, Clock::now() + kHandoffDeadline, {}});
    }
}

void read_handoffs(int listen_fd, int stop_fd, const std::function<void(Handoff)>& received) {
    std::vector<Peer> peers;
    std::vector<pollfd> polled;
    for (;;) {
        polled.clear();
        polled.push_back({stop_fd, POLLIN, 0});
        // At the limit the listener rests; the waiting connections stay queued in the backlog.
        polled.push_back({peers.size() < kPeersAtOnce ? listen_fd : -1, POLLIN, 0});
        int timeout = -1;
        const Clock::time_point now = Clock::now();
        for (const Peer& peer : peers) {
            polled.push_back({peer.fd, POLLIN, 0});
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count();
            const int bounded = static_cast<int>(std::max<decltype(left)>(left, 0));
            timeout = timeout < 0 ? bounded : std::min(timeout, bounded);
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
        if (polled[0].revents) return;
        const Clock::time_point after = Clock::now();
        std::vector<Peer> kept;
        for (size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[i];
            const bool done = polled[i + 2].revents && read_peer(peer, received);
            if (done || after >= peer.deadline) ::close(peer.fd);
            else kept.push_back(std::move(peer));
        }
        peers = std::move(kept);
        if (polled[1].revents) accept_peers(listen_fd, peers);
    }
}

}  // namespace

void SingleInstance::serve(std::function<void(Handoff)> received) {
    reader_ = std::thread([listen_fd = listen_fd_, stop_fd = stop_fd_, received = std::move(received)] {
        read_handoffs(listen_fd, stop_fd, received);
    });
}

Result<InstancePlace> single_instance_place(const std::string& identifier, const platform::Environment& environment) {
    const auto absolute = [&environment](std::string_view name) -> std::optional<fs::path> {
        auto value = environment.variable(name);
        if (value && fs::path(*value).is_absolute()) return fs::path(*value);
        return std::nullopt;
    };
    if (auto runtime = absolute("XDG_RUNTIME_DIR")) return InstancePlace{*runtime, identifier};
    fs::path cache;
    if (auto own = absolute("XDG_CACHE_HOME")) {
        cache = *own;
    } else if (auto home = absolute("HOME")) {
        cache = *home / ".cache";
    } else {
        auto entry = platform::password_database_home();
        if (!entry) return Error::with_cause(kCannotStart, entry.error());
        cache = *entry / ".cache";
    }
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return cannot_start(cache.c_str());
    struct stat st {};
    if (::stat(cache.c_str(), &st) != 0) return cannot_start(cache.c_str());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Error(std::string(kCannotStart) + ": klasör kullanıcının kendi klasörü değil: " + cache.string());
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return cannot_start("gethostname");
    return InstancePlace{cache, identifier + "-" + host};
}

Result<SingleInstanceOutcome> single_instance_acquire(const InstancePlace& place, const Handoff& self) {
    const fs::path lock_path = place.folder / (place.name + ".lock");
    const fs::path socket_path = place.folder / (place.name + ".sock");

    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return cannot_start(lock_path.c_str());
    struct stat st {};
    if (::fstat(lock_fd, &st) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode)) {
        ::close(lock_fd);
        return Error("Tek örnek denetimi başlatılamadı: kilit dosyası başka bir kullanıcının: " + lock_path.string());
    }
    // A holder that is still starting may not listen yet, and a busy one may answer late: keep
    // trying for a while. A hand-off already delivered is waited on, never sent again, or the
    // holder would act on this start once per retry.
    int delivered = -1;
    auto drop_delivered = [&delivered] {
        if (delivered >= 0) ::close(delivered);
        delivered = -1;
    };
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            drop_delivered();  // the holder ended without reading it
            break;
        }
        if (errno != EWOULDBLOCK) {
            drop_delivered();
            ::close(lock_fd);
            return cannot_start("flock");
        }
        if (delivered < 0) delivered = deliver(socket_path, self);
        if (delivered >= 0) {
            const Answer answer = read_answer(delivered);
            if (answer == Answer::acknowledged) {
                drop_delivered();
                ::close(lock_fd);
                SingleInstanceOutcome outcome;
                outcome.handed_over = true;
                return outcome;
            }
            if (answer == Answer::refused) drop_delivered();
        }
        if (delivered < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (attempt == 39) {
            drop_delivered();
            ::close(lock_fd);
            return Error("Tek örnek denetimi başlatılamadı: çalışan örnek yanıt vermiyor");
        }
    }

    std::unique_ptr<SingleInstance> instance(SingleInstanceAccess::make());
    SingleInstanceAccess::set(*instance, lock_fd, lock_path, socket_path);
    // Holding the lock means no instance lives; whatever socket is there is stale.
    ::unlink(socket_path.c_str());
    bool fits = false;
    sockaddr_un address = address_of(socket_path, fits);
    if (!fits) return Error("Tek örnek denetimi başlatılamadı: soket yolu fazla uzun");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return cannot_start("socket");
    mode_t old_mask = ::umask(077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        Error error = cannot_start(socket_path.c_str());
        ::close(fd);
        return error;
    }
    const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) {
        Error error = cannot_start("eventfd");
        ::close(fd);
        return error;
    }
    SingleInstanceAccess::listen_on(*instance, fd, stop_fd);
    SingleInstanceOutcome outcome;
    outcome.primary = std::move(instance);
    return outcome;
}

}  // namespace velko::webview
