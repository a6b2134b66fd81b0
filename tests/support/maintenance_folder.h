#pragma once
// A temporary local app-data folder with the environment that points at it, so code that finds
// the maintenance folder through the environment layer works inside the test's own folder.
//
//     TempMaintenanceFolder temp;
//     auto folder = maintenance::maintenance_dir(temp.environment());  // == temp.folder()
#include "core/fs.h"
#include "maintenance/maintenance_state.h"
#include "support/platform_fakes.h"
#include "support/temp_dir.h"

#include <filesystem>

namespace velko::testing {

// Puts `state` in `folder` as the whole state.json, the way a test sets up what earlier runs left;
// the programs' own writers go through save_maintenance_state.
inline Result<void> write_state_file(const std::filesystem::path& folder, const maintenance::MaintenanceState& state) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    VELKO_TRY(fs::Descriptor descriptor, fs::open_folder(folder));
    return fs::write_atomically(descriptor, "state.json", maintenance::write_maintenance_state(state));
}

class TempMaintenanceFolder {
public:
    TempMaintenanceFolder() { environment_.set("LOCALAPPDATA", root_.path().string()); }

    platform::FakeEnvironment& environment() { return environment_; }
    // The maintenance folder below the local app-data folder; not created until a save.
    std::filesystem::path folder() const { return root_.path() / "Velko Sim Racing" / "Helmdeck" / "maintenance"; }
    std::filesystem::path state_file() const { return folder() / "state.json"; }

private:
    TempDir root_;
    platform::FakeEnvironment environment_;
};

}  // namespace velko::testing
