#pragma once
// The agent's own four-hourly task, registered and removed through the system's task scheduler
// tool. On Linux that tool is our stand-in `schtasks.exe` in the system folder's System32 (see
// tools/schtasks), which keeps the tool's arguments, exit codes and error output.
#include "core/result.h"
#include "platform/environment.h"
#include "platform/process.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::agent {

// The installed agent's file name, compared without ASCII case: only that program is scheduled.
#ifdef _WIN32
inline constexpr std::string_view kAgentProgramFileName = "velko-maintenance-agent.exe";
#else
inline constexpr std::string_view kAgentProgramFileName = "velko-maintenance-agent";
#endif

// What the scheduler tool answers, with exit code 1, for a task that does not exist.
inline constexpr std::string_view kTaskNotFoundText = "ERROR: The system cannot find the file specified.";
// How long the scheduler tool may take for one verb: it may ask systemctl several times.
inline constexpr std::chrono::seconds kTaskToolTimeLimit{120};

struct TaskSchedulerOutput {
    std::int32_t exitCode = 0;
    std::string standardOutput;
    std::string standardError;
};

struct ScheduledTaskContext {
    const platform::Environment* environment = &platform::system_environment();
    platform::ProcessRunner* processes = &platform::system_process_runner();
    // The running program's path, and its canonical form (links resolved, absolute).
    std::function<Result<std::filesystem::path>()> own_program_path;
    std::function<Result<std::filesystem::path>(const std::filesystem::path&)> canonical_path;

    static ScheduledTaskContext for_this_build();
};

// "Velko Helmdeck Maintenance-" and 12 hex digits of a digest of the lower-cased domain\user.
std::string scheduled_task_name(const platform::Environment& environment);

// A non-zero exit is an output; only a tool that cannot be found or run is an error.
Result<TaskSchedulerOutput> run_task_scheduler(const std::vector<std::string>& arguments,
                                               const ScheduledTaskContext& context);
// The operation's words go into the error text with the exit code and the tool's error output.
Result<void> check_task_scheduler_result(std::string_view operation, const TaskSchedulerOutput& output);

// The tool's own answer for a task that does not exist; any other failure is not that answer.
bool task_not_found(const TaskSchedulerOutput& output);

// Both answer the task name. Removal counts only the tool's not-found answer as "no task": any other
// failure of the query (no scheduler service, an unreadable crontab) is an error with its output.
Result<std::string> register_scheduled_task(const ScheduledTaskContext& context);
Result<std::string> remove_scheduled_task(const ScheduledTaskContext& context);

}  // namespace velko::agent
