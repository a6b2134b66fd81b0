#include "webview/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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
    static void listen_on(SingleInstance& instance, int fd) { instance.listen_fd_ = fd; }
};

namespace {

constexpr size_t kHandoffCap = 1 << 20;
constexpr int kIoTimeoutMs = 2000;

Error os_error(std::string_view context) {
    int code = errno;
    return Error(std::string("Tek örnek denetimi başlatılamadı: ") + std::string(context) + ": " + std::strerror(code));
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
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::remove_socket_name() {
    if (listen_fd_ >= 0) ::unlink(socket_path_.c_str());
}

std::optional<Handoff> SingleInstance::accept_one() {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<Handoff> result;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid()) {
        std::string bytes;
        char buffer[4096];
        for (;;) {
            if (!wait_fd(fd, POLLIN)) { bytes.clear(); break; }
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
            if (bytes.size() > kHandoffCap) { bytes.clear(); break; }
        }
        result = handoff_decode(bytes);
        if (result) write_all(fd, "k");
    }
    ::close(fd);
    return result;
}

Result<SingleInstanceOutcome> single_instance_acquire(const std::string& identifier, const Handoff& self,
                                                      const fs::path& folder) {
    fs::path dir = folder;
    std::string name = identifier;
    if (dir.empty()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime && *runtime && fs::path(runtime).is_absolute()) {
            dir = runtime;
        } else {
            dir = "/tmp";
            name += "-" + std::to_string(::getuid());
        }
    }
    const fs::path lock_path = dir / (name + ".lock");
    const fs::path socket_path = dir / (name + ".sock");

    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return os_error(lock_path.string());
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
            return os_error("flock");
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
    if (fd < 0) return os_error("socket");
    mode_t old_mask = ::umask(077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        Error error = os_error(socket_path.string());
        ::close(fd);
        return error;
    }
    // Accepted sockets are read with poll; the listener itself stays non-blocking.
    SingleInstanceAccess::listen_on(*instance, fd);
    SingleInstanceOutcome outcome;
    outcome.primary = std::move(instance);
    return outcome;
}

}  // namespace velko::webview
