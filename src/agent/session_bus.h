#pragma once
// The desktop session bus the agent's toasts go to. The task runs while its user is logged on, but
// cron starts it without the session's variables: the bus of that log-on is then found where the
// user's session puts it, in the user's runtime folder.
#include "platform/environment.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velko::agent {

// None while DBUS_SESSION_BUS_ADDRESS is set and not empty (it is used as it is). Else
// "unix:path=<runtime folder>/bus" (platform::user_runtime_folder), when the runtime folder is a
// folder of `uid`'s own (platform::open_own_folder) and the bus in it a socket of `uid` itself; none
// otherwise, so a bus planted by someone else, or in a folder others can write, is never spoken to.
std::optional<std::string> derived_session_bus_address(const platform::Environment& environment, unsigned uid,
                                                       const std::filesystem::path& runtime_root = "/run/user");

// Sets DBUS_SESSION_BUS_ADDRESS to the derived address, if any, for this process (the toast
// layer's library reads it). Call before any thread starts.
void adopt_user_session_bus(const platform::Environment& environment, unsigned uid,
                            const std::filesystem::path& runtime_root = "/run/user");
// For this process's user and environment.
void adopt_user_session_bus();

}  // namespace velko::agent
