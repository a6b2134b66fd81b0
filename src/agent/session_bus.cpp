#include "agent/session_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velko::agent {
namespace {

// A D-Bus address value: bytes outside [-0-9A-Za-z_/.\*] are %-escaped.
std::string escape_address_value(const std::string& value) {
    std::string out;
    for (unsigned char c : value) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                           c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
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
    const auto bus = platform::user_runtime_folder(environment.variable("XDG_RUNTIME_DIR"), uid, runtime_root) / "bus";
    struct stat st {};
    // lstat: a link is not followed to a socket somebody else placed.
    if (::lstat(bus.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != uid) return std::nullopt;
    return "unix:path=" + escape_address_value(bus.string());
}

void adopt_user_session_bus(const platform::Environment& environment, unsigned uid,
                            const std::filesystem::path& runtime_root) {
    if (auto address = derived_session_bus_address(environment, uid, runtime_root))
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
}

void adopt_user_session_bus() { adopt_user_session_bus(platform::system_environment(), ::geteuid()); }

}  // namespace velko::agent
