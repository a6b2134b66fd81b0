#include "webview/single_instance.h"

#include "core/os_error.h"
#include "core/sha256.h"
#include "platform/lock_file.h"
#include "platform/own_folder.h"
#include "platform/user_home.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velko::webview {
using Path = std::filesystem::path;

struct SingleInstanceAccess {
    static SingleInstance* make() { return new SingleInstance(); }
    static void set(SingleInstance& instance, fs::Descriptor folder, fs::Descriptor lock, std::string socket_name,
                    Path socket_path) {
        instance.socket_path_ = std::move(socket_path);
        instance.folder_ = std::move(folder);
        instance.lock_ = std::move(lock);
        instance.socket_name_ = std::move(socket_name);
    }
    static void listen_on(SingleInstance& instance, fs::Descriptor listening, fs::Descriptor stop) {
        instance.listen_ = std::move(listening);
        instance.stop_ = std::move(stop);
    }
};

namespace {

// How long a later start waits, per try, to send its hand-off and for the answer.
constexpr int kIoTimeoutMs = 2000;
// How long a later start keeps trying to hand over in all.
constexpr std::chrono::seconds kHandOverBound{10};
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

bool wait_fd(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    int r;
    do r = ::poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

bool write_all(int fd, std::string_view bytes, int timeout_ms) {
    while (!bytes.empty()) {
        if (!wait_fd(fd, POLLOUT, timeout_ms)) return false;
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The socket's address through the folder's descriptor: short whatever the length of the folder's own
// path, which a socket address (108 bytes) could not always hold.
sockaddr_un address_in(const fs::Descriptor& folder, const std::string& socket_name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + socket_name;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);  // at most 25 + the name's 37 bytes
    return address;
}

// Sends the hand-off over a fresh connection. The connection, to read the answer from, or none when
// nothing was delivered.
fs::Descriptor deliver(const fs::Descriptor& folder, const std::string& socket_name, const Handoff& self,
                       int timeout_ms) {
    const sockaddr_un address = address_in(folder, socket_name);
    // Not blocking: a holder that is stopped with its backlog full would hold a blocking connect.
    fs::Descriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection.valid()) return {};
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !write_all(connection.get(), handoff_encode(self), timeout_ms))
        return {};
    ::shutdown(connection.get(), SHUT_WR);
    return connection;
}

enum class Answer { acknowledged, not_yet, refused };

// The running instance's answer to a delivered hand-off; refused when the connection ended without it.
Answer read_answer(const fs::Descriptor& connection, int timeout_ms) {
    const int fd = connection.get();
    if (!wait_fd(fd, POLLIN, timeout_ms)) return Answer::not_yet;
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
        (void)!::write(stop_.get(), &one, sizeof one);
        reader_.join();
    }
    if (listen_.valid()) ::unlinkat(folder_.get(), socket_name_.c_str(), 0);
}

void SingleInstance::remove_socket_name() {
    if (listen_.valid()) ::unlinkat(folder_.get(), socket_name_.c_str(), 0);
}

namespace {

using Clock = std::chrono::steady_clock;

struct Peer {
    fs::Descriptor fd;
    Clock::time_point deadline;
    std::string bytes;
};

// Reads what the peer has sent so far. Done (and to be closed) when it ended, failed or sent too
// much; a well-formed hand-off is then answered and passed on.
bool read_peer(Peer& peer, const std::function<void(Handoff)>& received) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(peer.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        if (n == 0) break;
        peer.bytes.append(buffer, static_cast<size_t>(n));
        if (peer.bytes.size() > kHandoffCap) return true;
    }
    if (auto handoff = handoff_decode(peer.bytes)) {
        received(std::move(*handoff));
        // The peer only shut its sending side: one byte always fits in the empty buffer.
        ::send(peer.fd.get(), "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return true;
}

void accept_peers(int listen_fd, std::vector<Peer>& peers) {
    while (peers.size() < kPeersAtOnce) {
        fs::Descriptor peer(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!peer.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
            credentials.uid != ::getuid())
            continue;
        peers.push_back({std::move(peer), Clock::now() + kHandoffDeadline, {}});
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
            polled.push_back({peer.fd.get(), POLLIN, 0});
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
            if (!done && after < peer.deadline) kept.push_back(std::move(peer));  // the others are closed here
        }
        peers = std::move(kept);
        if (polled[1].revents) accept_peers(listen_fd, peers);
    }
}

}  // namespace

void SingleInstance::serve(std::function<void(Handoff)> received) {
    reader_ = std::thread([listen_fd = listen_.get(), stop_fd = stop_.get(), received = std::move(received)] {
        read_handoffs(listen_fd, stop_fd, received);
    });
}

Result<InstancePlace> single_instance_place(const std::string& identifier, const platform::Environment& environment,
                                            const Path& home) {
    auto folder = platform::user_own_folder(environment, home);
    if (!folder) return Error::with_cause(kCannotStart, folder.error());
    auto name = platform::host_file_name(identifier, "");
    if (!name) return Error::with_cause(kCannotStart, name.error());
    return InstancePlace{folder->path, *name};
}

Result<InstancePlace> single_instance_place(const std::string& identifier, const platform::Environment& environment) {
    auto home = platform::password_database_home();
    if (!home) return Error::with_cause(kCannotStart, home.error());
    return single_instance_place(identifier, environment, *home);
}

Result<SingleInstanceOutcome> single_instance_acquire(const InstancePlace& place, const Handoff& self) {
    auto folder = platform::open_own_folder(place.folder, platform::MakeFolder::no);
    if (!folder) return Error::with_cause(kCannotStart, folder.error());
    const std::string lock_name = place.name + ".lock";
    // Fixed length, so the socket's address always fits.
    const std::string socket_name = sha256_hex(place.name).substr(0, 32) + ".sock";
    const Path lock_path = place.folder / lock_name;
    const Path socket_path = place.folder / socket_name;

    // A holder that is still starting may not listen yet, and a busy one may answer late: keep
    // trying, up to a bound, so a holder that is stopped or stuck fails this start instead of
    // hanging it. A hand-off already delivered is waited on, never sent again, or the holder would
    // act on this start once per retry.
    fs::Descriptor lock;
    fs::Descriptor delivered;
    const Clock::time_point deadline = Clock::now() + kHandOverBound;
    for (;;) {
        auto taken = platform::take_lock_file(*folder, lock_name, platform::LockWait::none);
        if (taken) {
            lock = std::move(*taken);
            delivered.reset();  // the holder ended without reading it
            break;
        }
        if (taken.error().os_code != EWOULDBLOCK)
            return Error::with_cause(std::string(kCannotStart) + ": " + lock_path.string(), taken.error());
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Error("Tek örnek denetimi başlatılamadı: çalışan örnek yanıt vermiyor");
        const int wait_ms = static_cast<int>(std::min<decltype(left)>(left, kIoTimeoutMs));
        if (!delivered.valid()) delivered = deliver(folder->descriptor, socket_name, self, wait_ms);
        if (delivered.valid()) {
            const Answer answer = read_answer(delivered, wait_ms);
            if (answer == Answer::acknowledged) {
                SingleInstanceOutcome outcome;
                outcome.handed_over = true;
                return outcome;
            }
            if (answer == Answer::refused) delivered.reset();
        }
        if (!delivered.valid()) std::this_thread::sleep_for(std::chrono::milliseconds(std::min<decltype(left)>(left, 50)));
    }

    // Holding the lock means no instance lives; whatever socket is there is stale.
    ::unlinkat(folder->descriptor.get(), socket_name.c_str(), 0);
    const sockaddr_un address = address_in(folder->descriptor, socket_name);
    fs::Descriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listening.valid()) return cannot_start("socket");
    mode_t old_mask = ::umask(077);
    int bound = ::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::listen(listening.get(), 8) != 0) return cannot_start(socket_path.c_str());
    fs::Descriptor stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop.valid()) return cannot_start("eventfd");
    std::unique_ptr<SingleInstance> instance(SingleInstanceAccess::make());
    SingleInstanceAccess::set(*instance, std::move(folder->descriptor), std::move(lock), socket_name, socket_path);
    SingleInstanceAccess::listen_on(*instance, std::move(listening), std::move(stop));
    SingleInstanceOutcome outcome;
    outcome.primary = std::move(instance);
    return outcome;
}

}  // namespace velko::webview
