#include "shell/neighbours.h"

#include "platform/environment.h"

namespace velko::shell {

namespace fs = std::filesystem;

// Interim, until the maintenance library offers maintenance_dir, which replaces this body: the
// same folder below the environment layer's local app-data folder.
Result<fs::path> maintenance_folder() {
    auto base = platform::system_environment().local_app_data();
    if (!base) return Error("LOCALAPPDATA tanımlı değil");
    return fs::path(*base) / "Velko Sim Racing" / "Helmdeck" / "maintenance";
}

// NOT WIRED YET: the staged-update step belongs to the app-update core, which has not landed its
// apply_staged_update_before_gui. Until it does, start-up goes on as if nothing were staged.
Result<bool> apply_staged_update(const fs::path&) { return false; }

}  // namespace velko::shell
