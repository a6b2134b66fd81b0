#pragma once
// Start at log-on. The user's choice lives in the marker file `start-at-login.disabled` in the
// maintenance folder (absent: on); its effect is the Run value "Velko Helmdeck" holding the quoted
// path of the running executable followed by " --startup". Every change of the value is verified by
// reading it back, and only the installed executable may register itself.
#include "commands/startup_ops.h"
#include "core/result.h"
#include "shell/run_key.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velko::shell {

inline constexpr std::u16string_view kRunValueName = u"Velko Helmdeck";
inline constexpr std::string_view kStartAtLoginMarker = "start-at-login.disabled";
#ifdef _WIN32
inline constexpr std::string_view kInstalledExecutableName = "velko-helmdeck.exe";
#else
inline constexpr std::string_view kInstalledExecutableName = "velko-helmdeck";
#endif

// What the operations touch besides the maintenance folder.
struct StartupSystem {
    RunKey& run_key;
    // The running executable's path, or the system's error text.
    std::function<Result<std::filesystem::path>()> executable_path;
    std::string installed_name = std::string(kInstalledExecutableName);
};

Result<bool> start_at_login_enabled(const std::filesystem::path& maintenance_folder);
// The Run value's text without its terminating NUL.
Result<std::u16string> startup_command_line(StartupSystem& system);
Result<bool> run_value_matches(StartupSystem& system);
Result<void> run_value_write(StartupSystem& system, bool enabled);
Result<bool> start_at_login_set(StartupSystem& system, const std::filesystem::path& maintenance_folder,
                                bool enabled);
// Brings the Run value in line with the stored choice; the folder is not created.
Result<bool> start_at_login_apply(StartupSystem& system, const std::filesystem::path& maintenance_folder);

// Page commands. `startup_launch_get` answers from the Run key alone; `startup_launch_set` takes the
// maintenance folder as its lookup answered, so a missing folder rejects with that lookup's text.
Result<bool> startup_launch_get(StartupSystem& system);
Result<bool> startup_launch_set(StartupSystem& system, const Result<std::filesystem::path>& maintenance_folder,
                                bool enabled);

// The process's own binding (linux/system_startup.cpp, the velko_startup_system library): the XDG
// autostart entry and /proc/self/exe, and the operations above on it.
StartupSystem& default_startup_system();
Result<bool> start_at_login_apply(const std::filesystem::path& maintenance_folder);
Result<bool> startup_launch_get();
Result<bool> startup_launch_set(const Result<std::filesystem::path>& maintenance_folder, bool enabled);
// The two commands on the process's own binding, for the dispatcher.
commands::StartupOps& startup_ops();

// UTF-8 to UTF-16 and back; invalid UTF-8 gives an empty optional-like failure (false).
bool utf8_to_utf16(std::string_view in, std::u16string& out);
std::string utf16_to_utf8(std::u16string_view in);

}  // namespace velko::shell
