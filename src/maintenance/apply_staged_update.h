#pragma once
// Applying a staged app update at start, before any window exists. Nothing
// the state file says is trusted: the kept signed document is checked again
// in full, the installer is made again from the verified artifact, and only
// the file that was hashed is started.
#include <filesystem>

#include "core/result.h"
#include "core/semver.h"
#include "maintenance/app_update_check.h"
#include "platform/process.h"

namespace velko::maintenance {

inline constexpr unsigned kMaxApplyAttempts = 2;  // attempts 0, 1 and 2 launch; more are deferred

// true: the installer was started and the program ends at once; false: nothing to install.
Result<bool> apply_staged_update_before_gui(const std::filesystem::path& folder, const SemVer& running,
                                            const AppUpdateContext& context, platform::ProcessRunner& processes);
Result<bool> apply_staged_update_before_gui(const std::filesystem::path& folder, const SemVer& running);

// Whether both name the same existing file once links are resolved.
Result<bool> same_canonical_path(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace velko::maintenance
