#pragma once
// Locks on lock files: the one way the programs take an flock (the maintenance mutex, the state
// file's lock, the single instance). A lock is flock(LOCK_EX) on a file in a folder of the user's
// own, held while its descriptor is open; the kernel lets go when the holder ends or is killed.
//
// Nothing waits for a lock without end: a holder that is stopped (SIGSTOP, a debugger) or stuck
// keeps it for as long as it stays so, and no window, cycle or command of the user's may hang on
// it. A lock is either taken at once or not at all (LockWait::none), or waited for at most a bound.
//
// An entry at the lock's name that no program of ours can lock (a folder, FIFO, socket or link, a
// file of another user's or one that cannot be opened) would fail that lock for good; it is set
// aside (fs::set_aside) and the lock taken on a new file. Any thread may call it, several at once:
// each call opens its own descriptor.
#include "core/fs.h"
#include "core/result.h"
#include "platform/own_folder.h"

#include <chrono>
#include <string>

namespace velko::platform {

// What a holder that keeps a lock longer than a save (milliseconds) may cost a waiter: a few
// seconds, then the step fails as any failed step does.
inline constexpr std::chrono::milliseconds kLockWaitBound{3000};

enum class LockWait { none, bounded };

// The lock on `name` in `folder`, its file made 0600 when missing and never reached through a
// link: the open lock file, whose closing releases the lock. While another holder has it: an error
// with os_code EWOULDBLOCK, at once with LockWait::none, after `bound` with LockWait::bounded
// ("kilidi tutan başka bir işlem 3 saniye içinde bırakmadı"). Where an entry of the wrong kind
// cannot be set aside, the text says what was found ("state.json.lock yerinde bir klasör var").
Result<fs::Descriptor> take_lock_file(const OwnFolder& folder, const std::string& name, LockWait wait,
                                      std::chrono::milliseconds bound = kLockWaitBound);

}  // namespace velko::platform
