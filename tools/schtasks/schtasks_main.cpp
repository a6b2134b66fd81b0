// schtasks.exe stand-in: installed in the system folder's System32 beside the agent, it keeps the
// scheduler tool's command line and keeps the tasks as systemd user timers or crontab entries. A task
// written while a manager ran is still on disk when none runs now, and one written to the crontab
// stays there when a manager runs later: every store is looked in (user_stores).
#include "schtasks_tool.h"

#include "platform/user_home.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const std::string path = variable("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            const auto candidate = std::filesystem::path(path.substr(start, end - start)) / name;
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto& processes = velko::platform::system_process_runner();

    std::filesystem::path scratch_folder;
    std::error_code error;
    velko::schtasks::UserPlaces places;
    places.systemctl = find_program("systemctl");
    places.crontab = find_program("crontab");
    const auto runtime = velko::schtasks::user_manager_runtime_folder(variable("XDG_RUNTIME_DIR"), ::getuid());
    places.manager_runs = runtime.has_value();
    // systemctl --user finds the manager through the variable, which cron and su leave unset or wrong.
    if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
    places.xdg_config_home = variable("XDG_CONFIG_HOME");
    places.home = variable("HOME");
    if (auto account = velko::platform::password_database_home(); account.ok()) places.account_home = *account;
    if (places.crontab) {
        // The new table is written in a folder of our own, so no other user can put a file in its place.
        std::string folder = (std::filesystem::temp_directory_path(error) / "schtasks-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            std::cerr << "ERROR: " << std::strerror(errno) << "\r\n";
            return 1;
        }
        scratch_folder = folder;
        places.crontab_scratch = scratch_folder / "crontab";
    }
    auto store = velko::schtasks::user_stores(places, processes);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const auto output = velko::schtasks::run_schtasks(arguments, *store, local.tm_hour, local.tm_min);
    std::cout << output.standard_output << std::flush;
    std::cerr << output.standard_error << std::flush;
    if (!scratch_folder.empty()) std::filesystem::remove_all(scratch_folder, error);
    return output.exit_code;
}
