/*
 * Gets the seed out of the maintenance state, either creating and saving that state when needed or
 * just reading it. A failure to load is passed on, so no substitute seed is returned.
 */
#include "services/identity.h"

#include "maintenance/maintenance_state.h"

namespace velko::services {

Result<std::string> installation_seed_load(const std::string& maintenance_folder) {
    VELKO_TRY(maintenance::StateEdit edit, maintenance::load_or_create_maintenance_state(maintenance_folder));
    return std::move(edit.state.rolloutSeed);
}

Result<std::string> installation_seed_peek(const std::string& maintenance_folder) {
    VELKO_TRY(maintenance::MaintenanceState state, maintenance::load_maintenance_state(maintenance_folder));
    return std::move(state.rolloutSeed);
}

}  // namespace velko::services
