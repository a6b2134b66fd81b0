#include "shell/neighbours.h"

#include <cstdlib>

namespace velko::shell {

namespace fs = std::filesystem;

// Interim: the folder rule of the environment layer (LOCALAPPDATA, else $XDG_DATA_HOME, else
// ~/.local/share; an empty value counts as unset) until the maintenance library offers
// maintenance_dir, which replaces this body.
Result<fs::path> maintenance_folder() {
    auto set = [](const char* name) -> const char* {
        const char* value = std::getenv(name);
        return value && *value ? value : nullptr;
    };
    fs::path base;
    if (const char* local = set("LOCALAPPDATA")) base = local;
    else if (const char* data = set("XDG_DATA_HOME")) base = data;
    else if (const char* home = set("HOME")) base = fs::path(home) / ".local" / "share";
    else return Error("LOCALAPPDATA tanımlı değil");
    return base / "Velko Sim Racing" / "Helmdeck" / "maintenance";
}

// NOT WIRED YET: the staged-update step belongs to the app-update core, which has not landed its
// apply_staged_update_before_gui. Until it does, start-up goes on as if nothing were staged.
Result<bool> apply_staged_update(const fs::path&) { return false; }

}  // namespace velko::shell
