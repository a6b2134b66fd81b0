#include "services/identity.h"

#include "maintenance/maintenance_state.h"

#include <filesystem>
#include <system_error>

namespace velko::services {

Result<std::string> installation_seed_load(const std::string& maintenance_folder) {
    // Looked at before the load: a file another process creates after it must not pass for ours.
    std::error_code ec;
    (void)std::filesystem::status(std::filesystem::path(maintenance_folder) / "state.json", ec);
    const bool existed = !ec;
    VELKO_TRY(maintenance::MaintenanceState state, maintenance::load_maintenance_state(maintenance_folder));
    if (existed) return std::move(state.rolloutSeed);
    // A new installation. Processes starting together each made a seed; the save keeps the one that
    // reached the disk first, so the answer is read back from there.
    VELKO_TRY_VOID(maintenance::save_maintenance_state(maintenance_folder, state));
    VELKO_TRY(maintenance::MaintenanceState saved, maintenance::load_maintenance_state(maintenance_folder));
    return std::move(saved.rolloutSeed);
}

Result<std::string> installation_seed_peek(const std::string& maintenance_folder) {
    VELKO_TRY(maintenance::MaintenanceState state, maintenance::load_maintenance_state(maintenance_folder));
    return std::move(state.rolloutSeed);
}

}  // namespace velko::services
