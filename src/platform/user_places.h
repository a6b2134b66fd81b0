#pragma once
// Where files of this user that another program reads are kept: the scheduled task's units (read by
// the user's service manager) and the start-at-log-on entry (read by the session's autostart, which
// in a systemd session runs with the manager's environment). A shell of the same user may carry
// another XDG_CONFIG_HOME or HOME than the reader has, or none (cron, su, ssh), so one rule serves
// every such place: write where the reader reads, as the user's manager tells it when one runs, and
// look for and remove a file wherever any environment of the user would have put it.
//
// Any thread may call these, several at once: they read the process's environment, which the
// programs change only at start, before a second thread runs, and user_manager runs systemctl,
// blocking the calling thread until it ends.
#include "platform/environment.h"
#include "platform/process.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::user_places {

// What a run knows of its user.
struct UserEnvironment {
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::optional<std::string> xdg_runtime_dir;
    std::optional<std::filesystem::path> account_home;  // the password database's
    unsigned uid = 0;
    std::filesystem::path runtime_root = "/run/user";
    std::optional<std::filesystem::path> systemctl;
    platform::ProcessRunner* processes = nullptr;

    // This process's environment, its real user's account and PATH's systemctl.
    static UserEnvironment of_this_process();
    // The same with `environment` in place of this process's.
    static UserEnvironment of(const platform::Environment& environment);
};

// The user's service manager as a run finds it.
struct UserManager {
    std::optional<std::filesystem::path> runtime_folder;  // where it listens; none: no manager runs
    std::optional<std::filesystem::path> config_home;     // its own, when it answered
    std::optional<std::string> unreachable;               // it runs but did not answer: why
};

// The runtime folder where this user's manager listens on its private socket, or none when no
// manager runs. XDG_RUNTIME_DIR names it only when it is a folder of the user's own (owned by `uid`,
// mode 0700, not a link); unset, empty or anyone else's, the per-uid folder under
// `runtime_root` is looked in, where the session puts it though cron, su and bare shells leave the
// variable unset or wrong.
std::optional<std::filesystem::path> user_manager_runtime_folder(const std::optional<std::string>& xdg_runtime_dir,
                                                                 unsigned uid,
                                                                 const std::filesystem::path& runtime_root = "/run/user");

// Finds the manager and asks it (`systemctl --user show-environment`, told the runtime folder) for
// the XDG_CONFIG_HOME and HOME it reads with.
UserManager user_manager(const UserEnvironment& user);

// A variable's value as `systemctl show-environment` prints it (plain, or $'...' with C escapes).
std::optional<std::string> shown_variable(std::string_view shown, std::string_view name);

// The configuration home of a program whose XDG_CONFIG_HOME and HOME are these: the first, else the
// second + /.config, else the account's home + /.config; none when none is absolute.
std::optional<std::filesystem::path> config_home(const std::optional<std::string>& xdg_config_home,
                                                 const std::optional<std::string>& home,
                                                 const std::optional<std::filesystem::path>& account_home);

// `relative` (e.g. "systemd/user", "autostart") under each configuration home, each folder once, the
// one to write first: `reader_home` (the manager's, when it answered), then the user's XDG_CONFIG_HOME,
// HOME/.config and the account's home + /.config. A value that is not an absolute path names none.
std::vector<std::filesystem::path> config_places(const std::optional<std::filesystem::path>& reader_home,
                                                 const UserEnvironment& user, std::string_view relative);

// A program by its name in PATH (or the usual folders when PATH is unset).
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace velko::user_places
