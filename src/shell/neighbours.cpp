#include "shell/neighbours.h"

#include "maintenance/maintenance_state.h"

namespace velko::shell {

namespace fs = std::filesystem;

Result<fs::path> maintenance_folder() {
    VELKO_TRY(std::string folder, maintenance::maintenance_dir());
    return fs::path(folder);
}

// NOT WIRED YET: the staged-update step belongs to the app-update core, which has not landed its
// apply_staged_update_before_gui. Until it does, start-up goes on as if nothing were staged.
Result<bool> apply_staged_update(const fs::path&) { return false; }

}  // namespace velko::shell
