#pragma once
// Environment variables and the folders derived from them.
//
// Linux binding: the named variables when set; otherwise the local app-data folder falls back to
// $XDG_DATA_HOME, then $HOME/.local/share, and the system folder to the install's own folder of
// stand-in tools. For these derived folders an empty value counts as unset.
//
// Any thread may call it, several at once: it only reads the process's environment, which the
// programs change only at start, before a second thread runs (the agent's session bus address).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velko::platform {

class Environment {
public:
    virtual ~Environment() = default;

    // The variable's value as set, an empty value kept; none when unset.
    virtual std::optional<std::string> variable(std::string_view name) const = 0;
    // Where the stand-in system tools of this install live (used when no system folder is named).
    virtual std::filesystem::path install_tools_folder() const = 0;

    // The variable, with an empty value counted as unset.
    std::optional<std::string> non_empty(std::string_view name) const;

    // LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share; none when none of them is set.
    std::optional<std::string> local_app_data() const;
    // USERNAME, else USER, else LOGNAME; none when none is set.
    std::optional<std::string> user_name() const;
    // USERDOMAIN; none when unset (Linux has no log-on domain to fall back to).
    std::optional<std::string> user_domain() const;
    // SystemRoot, else WINDIR, else install_tools_folder().
    std::string system_folder() const;
};

// The user's runtime folder: XDG_RUNTIME_DIR when set and not empty, else the per-uid folder under
// `runtime_root`, where the user's session puts it though cron and bare shells leave it unnamed.
std::filesystem::path user_runtime_folder(const std::optional<std::string>& xdg_runtime_dir, unsigned uid,
                                          const std::filesystem::path& runtime_root = "/run/user");

// The process environment (getenv); install tools in "system-root" beside the running program.
Environment& system_environment();

}  // namespace velko::platform
