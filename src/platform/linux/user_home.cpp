/*
 * Takes the home folder from the password database entry of the real user id, not from HOME, and
 * accepts only an absolute path.
 */
#include "platform/user_home.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace velko::platform {

Result<std::filesystem::path> password_database_home() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A user without an entry gives 0 with found null, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !entry.pw_dir)
        return Error("kullanıcının ev klasörü bilinmiyor");
    // pw_dir points into buffer; the path keeps its own copy.
    std::filesystem::path home(entry.pw_dir);
    if (!home.is_absolute()) return Error("kullanıcının ev klasörü bilinmiyor");
    return home;
}

}  // namespace velko::platform
