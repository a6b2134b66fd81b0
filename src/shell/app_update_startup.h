#pragma once
// The two start-up calls into the app-update core, each behind one function so their wiring lives in
// one place.
#include "core/result.h"

#include <filesystem>

namespace velko::shell {

// The per-user maintenance folder, or "LOCALAPPDATA tanımlı değil".
Result<std::filesystem::path> maintenance_folder();

// True after a staged installer was started; the program then ends at once with 0.
Result<bool> apply_staged_update(const std::filesystem::path& folder);

}  // namespace velko::shell
