#pragma once
// The home folder the password database names for this process's user. Places that several of the
// user's processes must meet in (cron, a login shell, the desktop session, su) start from it rather
// than from $HOME, which each of those shells may set differently or not at all. Any thread may ask,
// several at once: the entry is read with getpwuid_r into a buffer of the call's own.
#include "core/result.h"

#include <filesystem>

namespace velko::platform {

// The password database's home of the real user id; an error when the entry is missing or its home
// is not an absolute path.
Result<std::filesystem::path> password_database_home();

}  // namespace velko::platform
