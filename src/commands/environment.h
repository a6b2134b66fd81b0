#pragma once
// What the command bodies reach outside the process: the maker's host, the network and the user's
// maintenance folder. Production takes the build settings and the real network; tests substitute.
#include "core/http.h"
#include "core/result.h"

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

    static CommandEnvironment production();
};

}  // namespace velko::commands
