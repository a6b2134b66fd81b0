#pragma once
// Environment variables and the folders derived from them.
//
// Linux binding: the named variables when set; otherwise the local app-data folder falls back to the
// user's data folder, and the system folder to the install's own folder of stand-in tools. For these
// derived folders an empty value counts as unset. Every data, configuration and cache place of the
// user comes from base_folder, by the XDG base-directory rule, and nowhere else reads those variables.
//
// Any thread may call it, several at once: it only reads the process's environment, which the
// programs change only at start, before a second thread runs (the agent's session bus address).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velko::platform {

enum class BaseFolder { data, config, cache };

// What the user's base folder of a kind is found from.
struct BaseFolderSources {
    std::optional<std::string> xdg;                     // $XDG_DATA_HOME, $XDG_CONFIG_HOME or $XDG_CACHE_HOME
    std::optional<std::string> home;                    // $HOME
    std::optional<std::filesystem::path> account_home;  // the password database's
};

// The XDG rule: the kind's variable when it is an absolute path, else $HOME's .local/share, .config
// or .cache, else the same under the account's home. A relative or empty value names nothing (a
// relative one would follow the working folder); none when nothing is left.
std::optional<std::filesystem::path> base_folder(BaseFolder kind, const BaseFolderSources& sources);

class Environment {
public:
    virtual ~Environment() = default;

    // The variable's value as set, an empty value kept; none when unset.
    virtual std::optional<std::string> variable(std::string_view name) const = 0;
    // Where the stand-in system tools of this install live (used when no system folder is named).
    virtual std::filesystem::path install_tools_folder() const = 0;

    // The home the password database names for this user; none when it names none.
    virtual std::optional<std::filesystem::path> account_home() const = 0;

    // The variable, with an empty value counted as unset.
    std::optional<std::string> non_empty(std::string_view name) const;

    // What base_folder reads for `kind`, and its answer.
    BaseFolderSources base_folder_sources(BaseFolder kind) const;
    std::optional<std::filesystem::path> base_folder(BaseFolder kind) const;
    // LOCALAPPDATA when an absolute path, else the data base folder.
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
