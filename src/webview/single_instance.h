#pragma once
// One running instance per user and application identifier. The first start holds an advisory lock
// and listens on a Unix socket in a folder of the user's own (see single_instance_place); a later
// start finds the lock taken, hands its argument list and working folder over the socket and ends.
// The lock goes with the holder's process, so a socket left by a crashed instance is simply replaced.
#include "core/fs.h"
#include "core/result.h"
#include "platform/environment.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velko::webview {

struct Handoff {
    std::vector<std::string> argv;  // program path first
    std::string cwd;
};

// Where the lock and the socket live: `name`.lock and a socket named by a digest of `name` in
// `folder`, which must be a folder of the user's own (platform/own_folder.h). The socket is reached
// through the folder's descriptor, so the folder's path may be of any length.
struct InstancePlace {
    std::filesystem::path folder;
    std::string name;
};

// Every connection gets this long in all to deliver its hand-off, and at most this much.
inline constexpr std::chrono::milliseconds kHandoffDeadline{300};
inline constexpr size_t kHandoffCap = 1 << 20;

class SingleInstance {
public:
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // From here on, reads later starts' hand-offs on a thread of its own, all connections at once,
    // so no peer holds the caller's thread or another peer. Each well-formed hand-off of this user
    // is answered and passed to `received` on that thread; a peer of another user, one sending
    // garbage or more than kHandoffCap, and one not done within kHandoffDeadline are dropped.
    // Called once.
    void serve(std::function<void(Handoff)> received);
    const std::filesystem::path& socket_path() const { return socket_path_; }
    // Removes the socket's name while the lock stays held: a later start then waits for the lock,
    // which goes with this process.
    void remove_socket_name();

private:
    friend struct SingleInstanceAccess;
    SingleInstance() = default;
    fs::Descriptor folder_;
    fs::Descriptor lock_;
    fs::Descriptor listen_;
    fs::Descriptor stop_;
    std::thread reader_;
    std::string socket_name_;
    std::filesystem::path socket_path_;
};

struct SingleInstanceOutcome {
    std::unique_ptr<SingleInstance> primary;  // set when this process is the running instance
    bool handed_over = false;                 // set when a running instance received our hand-off
};

// The user's own folder (platform::user_own_folder: $XDG_RUNTIME_DIR when it is one, else the
// private folder under `home`, the password database's): no other user can take or plant the names,
// unlike in /tmp. A home may be shared by several machines, so the name carries the host's.
Result<InstancePlace> single_instance_place(const std::string& identifier, const platform::Environment& environment,
                                            const std::filesystem::path& home);
// With the home the password database names.
Result<InstancePlace> single_instance_place(const std::string& identifier, const platform::Environment& environment);

Result<SingleInstanceOutcome> single_instance_acquire(const InstancePlace& place, const Handoff& self);

// Wire form of a hand-off, exposed for tests.
std::string handoff_encode(const Handoff& handoff);
std::optional<Handoff> handoff_decode(std::string_view bytes);

}  // namespace velko::webview
