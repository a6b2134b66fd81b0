#pragma once
// What the two start-at-log-on commands need. The desktop shell implements it on the Run key
// (shell/startup_launch.h); the dispatcher knows nothing of how the choice is kept.
#include "core/result.h"

#include <filesystem>

namespace velko::commands {

class StartupOps {
public:
    virtual ~StartupOps() = default;
    // `startup_launch_get`: whether the program will start at log-on.
    virtual Result<bool> startup_launch_get() = 0;
    // `startup_launch_set`: the maintenance folder as its lookup answered, so a missing folder
    // rejects with that lookup's text.
    virtual Result<bool> startup_launch_set(const Result<std::filesystem::path>& maintenance_folder,
                                            bool enabled) = 0;
};

}  // namespace velko::commands
