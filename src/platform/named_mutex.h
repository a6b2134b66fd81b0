#pragma once
// Named mutexes that are held, never waited for: taking one that another holder has fails at once.
//
// Linux binding: a listening Unix socket bound to an abstract name derived from the namespace, the
// effective uid and the mutex name, and from nothing in the environment, so the same user gets the
// same mutex from a desktop session, cron or a bare shell (XDG_RUNTIME_DIR, HOME, TMPDIR and the
// working folder play no part). The kernel frees the name when the hold is dropped or the holder
// dies; a second attempt inside the same process fails like one from another process. A name that
// is already bound is probed: a holder of this user is "held by another"; anything else (another
// user's socket, one that does not listen) is a failure to create, never a wait.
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

inline constexpr std::string_view kSystemMutexNamespace = "system";

// The user's mutexes, shared with every program of this user.
NamedMutexes& system_named_mutexes();
// The same mechanism in a namespace of its own: tests take their mutexes here, never the user's.
std::unique_ptr<NamedMutexes> named_mutexes_in(std::string space);

// The abstract socket name (without its leading NUL) of a mutex.
std::string mutex_socket_name(std::string_view space, unsigned uid, std::string_view name);

}  // namespace velko::platform
