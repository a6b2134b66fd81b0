#pragma once
// Our stand-in for the system's task scheduler tool on Linux. It keeps the tool's verbs and
// arguments (/Create, /Query, /End, /Delete with /TN, /TR, /SC HOURLY, /MO, /RL, /IT, /F), its exit
// codes (0, or 1 with "ERROR: ..." on standard error) and keeps each task as a systemd user timer,
// or as a crontab entry where the user has no systemd instance.
#include "core/result.h"
#include "platform/process.h"
#include "platform/user_places.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko::schtasks {

// The line above each of the tool's crontab entries, followed by the task's name.
inline constexpr std::string_view kCronMarker = "# schtasks: ";
// What the real tool says when it has no scheduler to talk to.
inline constexpr std::string_view kNoSchedulerText = "The Task Scheduler service is not available.";

struct ToolOutput {
    int exit_code = 0;
    std::string standard_output;
    std::string standard_error;
};

// A task as /Create describes it. The start time is when it was created, as with the real tool.
struct TaskDefinition {
    std::string name;
    std::vector<std::string> command;  // the /TR text split into arguments
    int every_hours = 1;
    int start_hour = 0;  // local time
    int start_minute = 0;
};

class TaskStore {
public:
    virtual ~TaskStore() = default;
    virtual Result<bool> exists(std::string_view name) = 0;
    // Replaces a task of the same name.
    virtual Result<void> create(const TaskDefinition& task) = 0;
    // Stops a running instance; no error when none runs.
    virtual Result<void> end(std::string_view name) = 0;
    virtual Result<void> remove(std::string_view name) = 0;
};

// The stores below that talk to the system are its Linux binding (linux/task_stores.cpp); the verbs
// and the text of units and crontab lines are pure.
//
// Units `schtasks-<name>.service` and `.timer` in `unit_folder`, driven by `systemctl --user`; a
// program systemd cannot name is reached through the link `schtasks-<name>.program` beside them.
// Without `systemctl` the user's manager does not read the folder, or none runs: tasks are still
// found and removed on disk, but none is created. `unreachable_manager` says why a manager that runs
// for this user cannot be asked; its timer may then be loaded, so such a task is not removed.
std::unique_ptr<TaskStore> systemd_user_store(std::filesystem::path unit_folder,
                                              std::optional<std::filesystem::path> systemctl,
                                              platform::ProcessRunner& processes,
                                              std::optional<std::string> unreachable_manager = std::nullopt);
// Entries of the user's crontab, each under a "# schtasks: <name>" line; `scratch` holds the new
// table while `crontab` reads it.
std::unique_ptr<TaskStore> crontab_store(std::filesystem::path crontab, std::filesystem::path scratch,
                                         platform::ProcessRunner& processes);

// Every store the tool may have written before, whatever runs now: a new task goes to the first
// and out of the others; a task is found, ended and removed wherever it is.
std::unique_ptr<TaskStore> every_store(std::vector<std::unique_ptr<TaskStore>> stores);

// What the tool finds of this user at each run.
struct UserPlaces {
    user_places::UserEnvironment user;
    std::optional<std::filesystem::path> crontab;
    std::filesystem::path crontab_scratch;
};

// Every store the task may be in, the one it is created in first: the unit folder of the user's
// manager when one runs and answers (it reads units from its own XDG_CONFIG_HOME or HOME, not the
// caller's), else the crontab; then every other unit folder of user_places::config_places. While a
// manager runs but does not answer, those folders may hold what it has loaded: nothing is removed.
std::unique_ptr<TaskStore> user_stores(const UserPlaces& places);

// The tool: arguments after the program name; `hour` and `minute` are the local time now.
ToolOutput run_schtasks(std::span<const std::string> arguments, TaskStore& store, int hour, int minute);

// "schtasks-" and the name lower-cased, every character outside [a-z0-9] as '-'.
std::string unit_base_name(std::string_view task_name);
// One argument of an ExecStart= line: double-quoted, with \ " % $ escaped for systemd.
std::string systemd_argument(std::string_view argument);
// The program of an ExecStart= line: double-quoted with '%' doubled ('$' is not expanded there);
// none when systemd cannot take the path (a backslash, a quote or a control character).
std::optional<std::string> systemd_executable(std::string_view path);
// "*-*-* 02/4:17:00": every `every` hours from the start hour's place in the day.
std::string timer_calendar(const TaskDefinition& task);
// "17 2-23/4 * * *".
std::string cron_schedule(const TaskDefinition& task);
// One argument of a crontab command: single-quoted for sh, each '%' escaped for cron outside the quotes.
std::string cron_argument(std::string_view argument);
// A crontab line as create() writes one: the schedule and single-quoted arguments, nothing else.
bool is_own_cron_entry(std::string_view line);
// The table without the task's entries (its marker and the entry line of its own form after it) and
// without a marker of the task that no such line follows; every other line is kept as it is.
std::string crontab_without(std::string_view table, std::string_view name);
// A marker of the task followed by an entry line of its own form.
bool crontab_has(std::string_view table, std::string_view name);

}  // namespace velko::schtasks
