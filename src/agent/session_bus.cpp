/*
 * Works out the session bus address from the user's runtime folder and puts it into this process's
 * environment. The checks go from the variable to the folder to the socket, and the first that
 * fails yields no address, which leaves the environment unchanged. The overload without arguments
 * does this for the effective user.
 */
#include "agent/session_bus.h"

#include "platform/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velko::agent {
namespace {

// A D-Bus address value: bytes outside [-0-9A-Za-z_/.\*] are %-escaped.
std::string escape_address_value(const std::string& value) {
    std::string out;
    // An unsigned byte keeps values above 0x7f from turning negative, which would print more than
    // two hex digits.
    for (unsigned char c : value) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                           c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            // Holds the percent sign, two digits and the closing null; a space becomes "%20".
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> derived_session_bus_address(const platform::Environment& environment, unsigned uid,
                                                       const std::filesystem::path& runtime_root) {
    if (environment.non_empty("DBUS_SESSION_BUS_ADDRESS")) return std::nullopt;
    const auto folder = platform::open_own_folder(
        platform::user_runtime_folder(environment.variable("XDG_RUNTIME_DIR"), uid, runtime_root), platform::MakeFolder::no,
        uid);
    if (!folder) return std::nullopt;
    const auto bus = folder->path / "bus";
    // A socket address holds no longer path: such a bus could not be reached.
    if (bus.string().size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
    // Looked up through the open descriptor, so the folder that was checked is the one searched,
    // even if its path changes meanwhile.
    struct stat st {};
    // A link is not followed to a socket somebody else placed.
    if (::fstatat(folder->descriptor.get(), "bus", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != uid)
        return std::nullopt;
    return "unix:path=" + escape_address_value(bus.string());
}

void adopt_user_session_bus(const platform::Environment& environment, unsigned uid,
                            const std::filesystem::path& runtime_root) {
    // Overwriting is needed because the variable may exist with an empty value.
    if (auto address = derived_session_bus_address(environment, uid, runtime_root))
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
}

void adopt_user_session_bus() { adopt_user_session_bus(platform::system_environment(), ::geteuid()); }

}  // namespace velko::agent
