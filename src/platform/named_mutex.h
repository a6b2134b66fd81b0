#pragma once
// Named mutexes that are held, never waited for: taking one that another holder has fails at once.
//
// Linux binding: flock(LOCK_EX | LOCK_NB) on the lock file "<name>-<host>.lock" in the user's private
// folder (platform/own_folder.h) under the home the password database names, and under nothing
// from the environment, so the same user gets the same mutex from a desktop session, cron, su or a
// bare shell, in any network namespace (XDG_RUNTIME_DIR, HOME, TMPDIR and the working folder play no
// part). The folder is the user's own, checked, so no other user can create, take or block the file;
// the host name keeps the machines that share a home apart. The kernel releases the lock when the
// hold is dropped or the holder dies; a second attempt inside the same process fails like one from
// another process (each attempt opens the file anew). Any thread may try, several at once, and a hold
// may be dropped on another thread than the one that took it: each attempt has its own descriptor.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace velko::platform {

// Holding it is holding the mutex; dropping it releases the mutex.
class MutexHold {
public:
    virtual ~MutexHold() = default;
};

struct MutexFailure {
    enum class Kind { held_by_another, cannot_create };
    Kind kind;
    std::string cause;  // the system's text, for cannot_create
};

using MutexAttempt = std::variant<std::unique_ptr<MutexHold>, MutexFailure>;

class NamedMutexes {
public:
    virtual ~NamedMutexes() = default;
    // `name` is the program's own name for the mutex (for example `Local\Name-v1`).
    virtual MutexAttempt try_acquire(std::string_view name) = 0;
};

// The user's mutexes, shared with every program of this user on this machine.
NamedMutexes& system_named_mutexes();
// The same mechanism with `home` in place of the password database's home: tests take their mutexes
// there, never the user's.
std::unique_ptr<NamedMutexes> named_mutexes_in(std::filesystem::path home);

}  // namespace velko::platform
