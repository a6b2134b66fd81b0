#include "commands/environment.h"

#include "platform/environment.h"
#include "velko/build_settings.h"

namespace velko::commands {

CommandEnvironment CommandEnvironment::production() {
    CommandEnvironment env;
    env.maker_host = std::string(build::kMakerHost);
    // Interim, until the maintenance library's maintenance_dir is linked here: the same folder
    // below the environment layer's local app-data folder.
    env.maintenance_folder = []() -> Result<std::filesystem::path> {
        auto base = platform::system_environment().local_app_data();
        if (!base) return Error("LOCALAPPDATA tanımlı değil");
        return std::filesystem::path(*base) / "Velko Sim Racing" / "Helmdeck" / "maintenance";
    };
    return env;
}

}  // namespace velko::commands
