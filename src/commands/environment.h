#pragma once
// What the command bodies reach outside the process: the maker's host, the network, the user's
// maintenance folder and the keys app and firmware updates are checked with. Production takes the build settings
// and the real network; tests substitute.
#include "core/http.h"
#include "core/result.h"
#include "firmware/firmware_install.h"
#include "maintenance/app_update_check.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace velko::commands {

struct CommandEnvironment {
    std::string maker_host;
    NetworkConfig network = NetworkConfig::production();
    std::function<Result<std::filesystem::path>()> maintenance_folder;
    std::chrono::milliseconds kavo_timeout{20000};  // each account request, redirects and body included
    // Keys, platform and timeout of the app-update check; its host and network are the two above.
    maintenance::AppUpdateContext app_update = maintenance::AppUpdateContext::for_this_build();
    // Keys and clock of the firmware check and install, the build's by default; host and network as above.
    firmware::FirmwareInstallSettings firmware;

    static CommandEnvironment production();
};

}  // namespace velko::commands
