// schtasks.exe stand-in: installed in the system folder's System32 beside the agent, it keeps the
// scheduler tool's command line and keeps the tasks as systemd user timers or crontab entries.
#include "schtasks_tool.h"

#include "platform/environment.h"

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

std::filesystem::path unit_folder() {
    if (auto config = variable("XDG_CONFIG_HOME")) return std::filesystem::path(*config) / "systemd" / "user";
    return std::filesystem::path(variable("HOME").value_or("/")) / ".config" / "systemd" / "user";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto& processes = velko::platform::system_process_runner();

    std::filesystem::path scratch_folder;
    std::error_code error;
    auto systemctl = find_program("systemctl");
    auto crontab = find_program("crontab");
    const auto runtime = velko::platform::user_runtime_folder(variable("XDG_RUNTIME_DIR"), ::getuid());
    const bool manager = systemctl && velko::schtasks::user_systemd_running(runtime);
    // systemctl --user finds the manager through the variable, which cron and su leave unset.
    if (manager) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    // A task written while a manager ran is still on disk when none runs now, and one written to
    // the crontab stays there when a manager runs later: every store is looked in.
    std::vector<std::unique_ptr<velko::schtasks::TaskStore>> stores;
    auto units = velko::schtasks::systemd_user_store(unit_folder(), manager ? systemctl : std::nullopt, processes);
    if (manager) stores.push_back(std::move(units));
    if (crontab) {
        // The new table is written in a folder of our own, so no other user can put a file in its place.
        std::string folder = (std::filesystem::temp_directory_path(error) / "schtasks-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            std::cerr << "ERROR: " << std::strerror(errno) << "\r\n";
            return 1;
        }
        scratch_folder = folder;
        stores.push_back(velko::schtasks::crontab_store(*crontab, scratch_folder / "crontab", processes));
    }
    if (!manager) stores.push_back(std::move(units));
    auto store = velko::schtasks::every_store(std::move(stores));

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const auto output = velko::schtasks::run_schtasks(arguments, *store, local.tm_hour, local.tm_min);
    std::cout << output.standard_output << std::flush;
    std::cerr << output.standard_error << std::flush;
    if (!scratch_folder.empty()) std::filesystem::remove_all(scratch_folder, error);
    return output.exit_code;
}
