// The task stores' Linux binding: systemd user units driven by systemctl, and the user's crontab.
#include "schtasks_tool.h"

#include "core/fs.h"
#include "core/unicode.h"

#include <algorithm>
#include <system_error>

namespace velko::schtasks {
namespace {

// The tool's own failure text from a helper program's error output.
Error helper_error(const platform::ProcessOutput& output) {
    // Line breaks become spaces so the text fits the single ERROR line the tool prints. A helper
    // that failed without a word is told by its code, such as "exit 3".
    std::string text(trim_white_space(utf8_lossy(output.standard_error)));
    if (text.empty()) text = "exit " + std::to_string(output.exit_code);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return Error(text);
}

// Fails only when the runner has no output to give. A non-zero exit still counts as a result here,
// because read_table has to look at the error text of a failed listing before judging it.
Result<platform::ProcessOutput> run_helper(platform::ProcessRunner& processes, const std::filesystem::path& program,
                                           std::vector<std::string> arguments) {
    auto output = processes.run(platform::ProcessRequest{program, std::move(arguments), std::nullopt});
    if (!output.ok()) return Error(program.filename().string() + ": " + output.message());
    return output;
}

// For calls whose output does not matter: a non-zero exit becomes an error in the helper's own
// words.
Result<void> run_checked(platform::ProcessRunner& processes, const std::filesystem::path& program,
                         std::vector<std::string> arguments) {
    VELKO_TRY(auto output, run_helper(processes, program, std::move(arguments)));
    if (output.exit_code != 0) return helper_error(output);
    return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    return fs::write_shared_atomically(path, bytes);
}

// Keeps each task as a .service and a .timer file in one unit folder. The two optionals choose the
// mode: with systemctl_ the manager is told of the changes, without it create refuses and remove
// only deletes files, and with unreachable_manager_ set end and remove refuse too.
class SystemdUserStore : public TaskStore {
public:
    SystemdUserStore(std::filesystem::path folder, std::optional<std::filesystem::path> systemctl,
                     platform::ProcessRunner& processes, std::optional<std::string> unreachable_manager)
        : folder_(std::move(folder)),
          systemctl_(std::move(systemctl)),
          processes_(processes),
          unreachable_manager_(std::move(unreachable_manager)) {}

    // The timer file alone stands for the task. create writes it after the service file, so a new
    // task whose service could not be written does not count as registered.
    Result<bool> exists(std::string_view name) override {
        std::error_code error;
        return std::filesystem::is_regular_file(unit(name, ".timer"), error);
    }

    Result<void> create(const TaskDefinition& task) override {
        if (!systemctl_) return Error(std::string(kNoSchedulerText));
        // The folder has to be there before exec_line runs, which may put a link in it.
        VELKO_TRY_VOID(fs::make_private_folders(folder_));
        VELKO_TRY(std::string exec, exec_line(task));
        VELKO_TRY_VOID(write_file(unit(task.name, ".service"), "[Unit]\nDescription=" + task.name +
                                                                   "\n\n[Service]\nType=oneshot\nExecStart=" + exec + "\n"));
        // The timer names no unit to start, so systemd takes the service with the same base name.
        // A start at 14:05 repeated every 4 hours gives OnCalendar=*-*-* 02/4:05:00.
        VELKO_TRY_VOID(write_file(unit(task.name, ".timer"), "[Unit]\nDescription=" + task.name +
                                                                 "\n\n[Timer]\nOnCalendar=" + timer_calendar(task) +
                                                                 "\n\n[Install]\nWantedBy=timers.target\n"));
        // The manager has to read the new files before it can enable or restart what they define.
        VELKO_TRY_VOID(systemctl({"--user", "daemon-reload"}));
        // A replaced timer must take its new calendar now, not at the next log-on.
        VELKO_TRY_VOID(systemctl({"--user", "enable", unit_name(task.name, ".timer")}));
        return systemctl({"--user", "restart", unit_name(task.name, ".timer")});
    }

    // Without a manager nothing of it runs.
    Result<void> end(std::string_view name) override {
        if (unreachable_manager_) return still_loaded();
        if (!systemctl_) return {};
        // Stops the service, that is the program now running. The timer is left active and starts
        // it again at its next time.
        return systemctl({"--user", "stop", unit_name(name, ".service")});
    }

    // Without a manager the files are all there is: the units, the program link and the link that
    // enabling left, which would start the timer at the next log-on.
    Result<void> remove(std::string_view name) override {
        if (unreachable_manager_) return still_loaded();
        // Comes before the deletions, while the manager can still find the unit file that tells it
        // which links to undo.
        if (systemctl_) VELKO_TRY_VOID(systemctl({"--user", "disable", "--now", unit_name(name, ".timer")}));
        std::error_code error;
        for (const auto& file : {folder_ / "timers.target.wants" / unit_name(name, ".timer"), unit(name, ".timer"),
                                 unit(name, ".service"), unit(name, ".program")}) {
            // A file that is not there sets no error, so a task without a program link, or one
            // deleted halfway before, still goes through.
            std::filesystem::remove(file, error);
            if (error) return Error(error.message());
        }
        if (!systemctl_) return {};
        return systemctl({"--user", "daemon-reload"});
    }

private:
    // Deleting the files would leave a timer the manager has loaded running: the task stays whole.
    Error still_loaded() const {
        return Error("The user's service manager runs but cannot be reached (" + *unreachable_manager_ +
                     "); a timer of the task it has loaded would keep running, so the task stays registered.");
    }

    // Dereferences systemctl_, so a caller must have checked it first, as create, end and remove
    // do.
    Result<void> systemctl(std::vector<std::string> arguments) {
        return run_checked(processes_, *systemctl_, std::move(arguments));
    }

    // systemd refuses a program path holding a backslash or a quote; such a program is started
    // through a link of a plain name beside the units.
    Result<std::string> exec_line(const TaskDefinition& task) {
        auto program = systemd_executable(task.command.front());
        if (!program) {
            const auto link = unit(task.name, ".program");
            std::error_code error;
            // create_symlink fails on a name already taken, so a link from an earlier create goes
            // first. The error of this removal needs no check: a link still in place makes the
            // next call fail and set its own.
            std::filesystem::remove(link, error);
            std::filesystem::create_symlink(task.command.front(), link, error);
            if (error) return Error(error.message());
            // The link's name is plain, but the folder's path may itself hold a quote or a
            // backslash, so the whole path is checked again.
            program = systemd_executable(link.string());
            if (!program) return Error("The task program cannot be named in a systemd unit from this folder.");
        }
        std::string exec = *program;
        for (std::size_t i = 1; i < task.command.size(); ++i) exec += " " + systemd_argument(task.command[i]);
        return exec;
    }

    static std::string unit_name(std::string_view name, std::string_view suffix) {
        return unit_base_name(name) + std::string(suffix);
    }
    std::filesystem::path unit(std::string_view name, std::string_view suffix) const {
        return folder_ / unit_name(name, suffix);
    }

    std::filesystem::path folder_;
    std::optional<std::filesystem::path> systemctl_;
    // Held by reference: the runner must outlive the store.
    platform::ProcessRunner& processes_;
    std::optional<std::string> unreachable_manager_;
};

// Keeps each task as two lines of the user's crontab, a marker comment with the name and the entry
// below it. Every change reads the whole table, edits the text and installs it again, so lines of
// other origin have to pass through unchanged.
class CrontabStore : public TaskStore {
public:
    CrontabStore(std::filesystem::path crontab, std::filesystem::path scratch, platform::ProcessRunner& processes)
        : crontab_(std::move(crontab)), scratch_(std::move(scratch)), processes_(processes) {}

    Result<bool> exists(std::string_view name) override {
        VELKO_TRY(auto table, read_table());
        return crontab_has(table, name);
    }

    Result<void> create(const TaskDefinition& task) override {
        VELKO_TRY(auto table, read_table());
        // Dropping an entry of the same name first turns a second create into a replacement.
        std::string updated = crontab_without(table, task.name);
        std::string command;
        for (const auto& argument : task.command) command += (command.empty() ? "" : " ") + cron_argument(argument);
        // A task Sync started at 14:05 every 4 hours gives "# schtasks: Sync" and, below it, "5
        // 2-23/4 * * * " with the quoted command. The two lines must stay adjacent, since lookups
        // read them as a pair.
        updated += std::string(kCronMarker) + task.name + "\n" + cron_schedule(task) + " " + command + "\n";
        return write_table(updated);
    }

    // cron keeps no handle on what it started.
    Result<void> end(std::string_view) override { return {}; }

    Result<void> remove(std::string_view name) override {
        VELKO_TRY(auto table, read_table());
        return write_table(crontab_without(table, name));
    }

private:
    Result<std::string> read_table() {
        VELKO_TRY(auto output, run_helper(processes_, crontab_, {"-l"}));
        if (output.exit_code == 0) return output.standard_output;
        // A user without a table makes crontab fail with this message, which here means an empty
        // table. Other failures must stay errors: taken as empty, the next write would replace the
        // user's whole table with one task.
        if (output.standard_error.find("no crontab") != std::string::npos) return std::string();
        return helper_error(output);
    }

    Result<void> write_table(const std::string& table) {
        VELKO_TRY_VOID(write_file(scratch_, table));
        // Given a file name, crontab replaces the whole table with its content. The result is kept
        // until the scratch file is gone, so the file is removed on failure as well.
        auto written = run_checked(processes_, crontab_, {scratch_.string()});
        std::error_code ignored;
        std::filesystem::remove(scratch_, ignored);
        return written;
    }

    std::filesystem::path crontab_;
    std::filesystem::path scratch_;
    platform::ProcessRunner& processes_;
};

}  // namespace

std::unique_ptr<TaskStore> systemd_user_store(std::filesystem::path unit_folder,
                                              std::optional<std::filesystem::path> systemctl,
                                              platform::ProcessRunner& processes,
                                              std::optional<std::string> unreachable_manager) {
    return std::make_unique<SystemdUserStore>(std::move(unit_folder), std::move(systemctl), processes,
                                              std::move(unreachable_manager));
}

std::unique_ptr<TaskStore> crontab_store(std::filesystem::path crontab, std::filesystem::path scratch,
                                         platform::ProcessRunner& processes) {
    return std::make_unique<CrontabStore>(std::move(crontab), std::move(scratch), processes);
}

std::unique_ptr<TaskStore> user_stores(const UserPlaces& places) {
    platform::ProcessRunner& processes = *places.user.processes;
    const auto manager = user_places::user_manager(places.user);
    const auto& manager_home = manager.config_home;
    const auto& unreachable = manager.unreachable;

    const auto folders = user_places::config_places(manager_home, places.user, "systemd/user");
    // A new task goes to the manager's folder when it answers, else to the crontab.
    std::vector<std::unique_ptr<TaskStore>> stores;
    auto folder = folders.begin();
    // Takes the first folder as the manager's, so config_places must put it there. The step past
    // it keeps the folder from being added again by the loop below.
    if (manager_home) stores.push_back(systemd_user_store(*folder++, places.user.systemctl, processes));
    if (places.crontab) stores.push_back(crontab_store(*places.crontab, places.crontab_scratch, processes));
    // The remaining folders get no systemctl: their tasks can be found and deleted, but none can
    // be created there.
    for (; folder != folders.end(); ++folder) stores.push_back(systemd_user_store(*folder, std::nullopt, processes, unreachable));
    return every_store(std::move(stores));
}

}  // namespace velko::schtasks
