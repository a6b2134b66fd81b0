#pragma once
// Named mutexes that are held, never waited for: taking one that another holder has fails at once.
//
// Linux binding: flock(LOCK_EX | LOCK_NB) on `<name>.lock` in $XDG_RUNTIME_DIR, else in /tmp under
// a per-user name, opened without following a symlink and refused unless this user owns it. The
// lock belongs to the open file, so it is released when the hold is dropped or the holder exits,
// and a second attempt inside the same process fails like one from another process.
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

NamedMutexes& system_named_mutexes();

// The lock file a name maps to under `folder`: characters outside [A-Za-z0-9._-] become '-'.
std::string lock_file_name(std::string_view name);

}  // namespace velko::platform
