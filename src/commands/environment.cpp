/*
 * Supplies the build's maker host and a maintenance folder lookup that runs at each call, so a
 * failed lookup gives its error to whoever calls it.
 */
#include "commands/environment.h"

#include "maintenance/maintenance_state.h"
#include "velko/build_settings.h"

namespace velko::commands {

CommandEnvironment CommandEnvironment::production() {
    CommandEnvironment env;
    env.maker_host = std::string(build::kMakerHost);
    env.maintenance_folder = []() -> Result<std::filesystem::path> {
        VELKO_TRY(std::string folder, maintenance::maintenance_dir());
        return std::filesystem::path(folder);
    };
    return env;
}

}  // namespace velko::commands
