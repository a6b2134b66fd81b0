/*
 * Turns a mutex name into an exclusive lock on a file in the user's private folder, with the open
 * descriptor as the hold. An attempt looks up the home, opens the folder, builds the file name and
 * takes the lock without waiting. A step that fails ends the attempt, and its text becomes the
 * cause; only a lock found taken is told apart from that, as held by another.
 */
#include "platform/named_mutex.h"

#include "platform/lock_file.h"
#include "platform/own_folder.h"
#include "platform/user_home.h"

#include <cerrno>
#include <functional>

namespace velko::platform {
namespace {

// The open lock file; closing it releases the lock. The file itself stays: removing it would let a
// later holder lock a new file while an earlier one still holds the old.
class LockHold : public MutexHold {
public:
    explicit LockHold(fs::Descriptor file) : file_(std::move(file)) {}

private:
    fs::Descriptor file_;
};

MutexFailure cannot_create(std::string cause) { return MutexFailure{MutexFailure::Kind::cannot_create, std::move(cause)}; }

class LockFileMutexes : public NamedMutexes {
public:
    explicit LockFileMutexes(std::function<Result<std::filesystem::path>()> home) : home_(std::move(home)) {}

    MutexAttempt try_acquire(std::string_view name) override {
        auto home = home_();
        if (!home) return cannot_create(home.message());
        auto folder = user_private_folder(*home);
        if (!folder) return cannot_create(folder.message());
        auto file_name = host_file_name(name, ".lock");
        if (!file_name) return cannot_create(file_name.message());
        auto file = take_lock_file(*folder, *file_name, LockWait::none);
        // Must stay ahead of the general test below, which would report a busy mutex as one that
        // cannot be created.
        if (!file && file.error().os_code == EWOULDBLOCK) return MutexFailure{MutexFailure::Kind::held_by_another, {}};
        if (!file) return cannot_create(file.message());
        return std::unique_ptr<MutexHold>(new LockHold(std::move(*file)));
    }

private:
    // Called anew on each attempt, so a lookup that failed once does not decide the later ones.
    std::function<Result<std::filesystem::path>()> home_;
};

}  // namespace

NamedMutexes& system_named_mutexes() {
    static LockFileMutexes mutexes{password_database_home};
    return mutexes;
}

std::unique_ptr<NamedMutexes> named_mutexes_in(std::filesystem::path home) {
    // The lambda owns the path, so the caller's may go away; each call returns a copy of it.
    return std::make_unique<LockFileMutexes>([home = std::move(home)]() -> Result<std::filesystem::path> { return home; });
}

}  // namespace velko::platform
