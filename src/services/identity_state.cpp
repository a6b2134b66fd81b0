#include "services/identity.h"

#include "maintenance/maintenance_state.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace velko::services {
namespace {

// Two commands starting together on a new installation must not each make and save a seed of
// their own: the later save would change the identity the earlier one already answered.
std::mutex g_first_use;

}  // namespace

Result<std::string> installation_seed_load(const std::string& maintenance_folder) {
    std::lock_guard lock(g_first_use);
    VELKO_TRY(maintenance::MaintenanceState state, maintenance::load_maintenance_state(maintenance_folder));
    std::error_code ec;
    if (auto status = std::filesystem::status(std::filesystem::path(maintenance_folder) / "state.json", ec); ec)
        VELKO_TRY_VOID(maintenance::save_maintenance_state(maintenance_folder, state));
    return std::move(state.rolloutSeed);
}

Result<std::string> installation_seed_peek(const std::string& maintenance_folder) {
    VELKO_TRY(maintenance::MaintenanceState state, maintenance::load_maintenance_state(maintenance_folder));
    return std::move(state.rolloutSeed);
}

}  // namespace velko::services
