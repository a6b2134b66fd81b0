/*
 * Connects start-up to the update core: one call finds the maintenance folder, the other hands it
 * over with the running version so that a staged update can be applied.
 */
#include "shell/app_update_startup.h"

#include "core/semver.h"
#include "maintenance/apply_staged_update.h"
#include "maintenance/maintenance_state.h"
#include "velko/build_settings.h"

namespace velko::shell {

namespace fs = std::filesystem;

Result<fs::path> maintenance_folder() {
    VELKO_TRY(std::string folder, maintenance::maintenance_dir());
    return fs::path(folder);
}

Result<bool> apply_staged_update(const fs::path& folder) {
    // If the built-in version does not parse, the error returns here and no staged update is
    // attempted.
    VELKO_TRY(SemVer running, parse_semver(build::kAppVersion));
    return maintenance::apply_staged_update_before_gui(folder, running);
}

}  // namespace velko::shell
