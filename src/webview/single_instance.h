#pragma once
// One running instance per user and application identifier. The first start holds an advisory lock
// and listens on a Unix socket under $XDG_RUNTIME_DIR (else /tmp, owner checked); a later start finds
// the lock taken, hands its argument list and working folder over the socket and ends. The lock goes
// with the holder's process, so a socket left by a crashed instance is simply replaced.
#include "core/result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velko::webview {

struct Handoff {
    std::vector<std::string> argv;  // program path first
    std::string cwd;
};

class SingleInstance {
public:
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The listening socket, readable when a later start connects.
    int fd() const { return listen_fd_; }
    // Reads one waiting hand-off; none when the peer is another user or sends garbage.
    std::optional<Handoff> accept_one();
    const std::filesystem::path& socket_path() const { return socket_path_; }
    // Removes the socket's name while the lock stays held: a later start then waits for the lock,
    // which goes with this process.
    void remove_socket_name();

private:
    friend struct SingleInstanceAccess;
    SingleInstance() = default;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::filesystem::path socket_path_;
    std::filesystem::path lock_path_;
};

struct SingleInstanceOutcome {
    std::unique_ptr<SingleInstance> primary;  // set when this process is the running instance
    bool handed_over = false;                 // set when a running instance received our hand-off
};

// `folder` empty: $XDG_RUNTIME_DIR, else /tmp with the user id in the names.
Result<SingleInstanceOutcome> single_instance_acquire(const std::string& identifier, const Handoff& self,
                                                      const std::filesystem::path& folder = {});

// Wire form of a hand-off, exposed for tests.
std::string handoff_encode(const Handoff& handoff);
std::optional<Handoff> handoff_decode(std::string_view bytes);

}  // namespace velko::webview
