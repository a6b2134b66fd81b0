#pragma once
// The agent's outer shell: parse the command line, run one mode, print its result or its error and
// give the exit status. Every operation a mode calls is passed in, so tests run every mode in-process.
#include "agent_args.h"
#include "core/json.h"
#include "core/result.h"
#include "core/semver.h"
#include "maintenance/app_release.h"
#include "maintenance/maintenance_state.h"
#include "platform/clock.h"
#include "platform/environment.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>

namespace velko::agent {

inline constexpr std::chrono::seconds kBackgroundInterval{14400};
// How long a single cycle stays after its report to open the link of a clicked toast: toasts the
// server closes sooner end the wait sooner.
inline constexpr std::chrono::seconds kShownToastServeLimit{30};

struct AgentOperations {
    const platform::Environment* environment = &platform::system_environment();
    platform::Clock* clock = &platform::system_clock();
    // One cycle; its report as JSON.
    std::function<Result<json::Value>(const std::filesystem::path& state_dir, const SemVer& current_version)> run_cycle;
    std::function<Result<maintenance::MaintenanceState>(const std::filesystem::path& state_dir)> load_state;
    std::function<Result<std::string>()> register_task;  // the task name
    std::function<Result<std::string>()> remove_task;    // the task name, also when none existed
    std::function<Result<maintenance::AppReleaseEnvelope>(const std::filesystem::path& envelope,
                                                          const std::filesystem::path& artifact,
                                                          const SemVer& installed)>
        verify_update;
    // Serves clicks on the toasts shown so far, for at most this long (see ToastSystem::serve_shown).
    std::function<void(std::chrono::milliseconds)> serve_toasts = [](std::chrono::milliseconds) {};
    // Asked before each wait of the background loop; the program's loop never stops.
    std::function<bool()> keep_running = [] { return true; };
};

// The state as `--status` prints it (no final line feed).
std::string state_to_pretty_json(const maintenance::MaintenanceState& state);

// The exit status: 0 after a one-shot mode or an immediate option, 1 after an error (one line on
// `err`, nothing on `out`). `--background` returns only when keep_running says so. A cycle's
// toasts are served after its report (`--check-once`) or during the wait (`--background`).
int run_agent_command_line(std::span<const std::string> arguments, const AgentOperations& operations,
                           std::ostream& out, std::ostream& err);

}  // namespace velko::agent
