// schtasks.exe stand-in: installed in the system folder's System32 beside the agent, it keeps the
// scheduler tool's command line and keeps the tasks as systemd user timers or crontab entries. A task
// written while a manager ran is still on disk when none runs now, and one written to the crontab
// stays there when a manager runs later: every store is looked in (user_stores).
#include "schtasks_tool.h"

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

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

    std::filesystem::path scratch_folder;
    std::error_code error;
    velko::schtasks::UserPlaces places;
    places.user = velko::user_places::UserEnvironment::of_this_process();
    places.crontab = velko::user_places::find_program("crontab");
    // Later systemctl runs find the manager through the variable, which cron and su leave unset or wrong.
    if (auto runtime = velko::user_places::user_manager_runtime_folder(places.user.xdg_runtime_dir, places.user.uid))
        ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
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
    auto store = velko::schtasks::user_stores(places);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const auto output = velko::schtasks::run_schtasks(arguments, *store, local.tm_hour, local.tm_min);
    std::cout << output.standard_output << std::flush;
    std::cerr << output.standard_error << std::flush;
    if (!scratch_folder.empty()) std::filesystem::remove_all(scratch_folder, error);
    return output.exit_code;
}
