/*
 * Carries out a schtasks command line against the user's task stores. run_schtasks parses the
 * arguments, then looks the task up and creates, queries, ends or deletes it; bad input is refused
 * before a store is touched. user_stores joins the systemd unit folders and the crontab into one
 * store, in which lookups and deletions reach every member while a new task goes to the first. The
 * stores cache nothing, so each call sees the files or the table as they are. The functions at the
 * end turn Windows quoting into arguments, write these as unit or crontab text, and recognise such
 * crontab entries again.
 */
#include "schtasks_tool.h"

#include "core/fs.h"
#include "core/unicode.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <system_error>

namespace velko::schtasks {
namespace {

// Starts the comment line above each crontab entry. Tasks already in a crontab are found by this
// exact text, so changing it would orphan them.
constexpr std::string_view kCronMarker = "# schtasks: ";
constexpr std::string_view kNoScheduler = "The Task Scheduler service is not available.";

// Folds A to Z only and ignores the locale, so the bytes of a UTF-8 name pass through unchanged
// and a name compares the same in every environment.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
// control characters, which would refuse every name with a non-ASCII letter.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A final newline adds no empty line, so "a\nb" and "a\nb\n" both give two lines. Blank lines in
// between are kept, which crontab_without needs to give the user's table back as it was.
std::vector<std::string> lines_of(std::string_view table) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        lines.emplace_back(table.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The rest of the line must equal the name as a whole, without regard to ASCII case: "sync"
// matches the marker of "Sync" but not that of "Sync 2".
bool is_marker_of(std::string_view line, std::string_view name) {
    return line.starts_with(kCronMarker) && ascii_lower(line.substr(kCronMarker.size())) == ascii_lower(name);
}

// The tool's own failure text from a helper program's error output.
Error helper_error(const platform::ProcessOutput& output) {
    std::string text(trim_white_space(utf8_lossy(output.standard_error)));
    // Ensures an error is never blank: a helper that exits with 1 and prints nothing is reported
    // as "exit 1".
    if (text.empty()) text = "exit " + std::to_string(output.exit_code);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return Error(text);
}

Result<platform::ProcessOutput> run_helper(platform::ProcessRunner& processes, const std::filesystem::path& program,
                                           std::vector<std::string> arguments) {
    auto output = processes.run(platform::ProcessRequest{program, std::move(arguments), std::nullopt});
    // Puts the program's file name in front, so that the user can tell whether crontab or
    // systemctl could not be run.
    if (!output.ok()) return Error(program.filename().string() + ": " + output.message());
    return output;
}

Result<void> run_checked(platform::ProcessRunner& processes, const std::filesystem::path& program,
                         std::vector<std::string> arguments) {
    VELKO_TRY(auto output, run_helper(processes, program, std::move(arguments)));
    if (output.exit_code != 0) return helper_error(output);
    return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    return fs::write_shared_atomically(path, bytes);
}

// A store over one systemd user unit folder. It works with a manager (systemctl_ set), on files
// alone (neither optional set), or in a refusing mode (unreachable_manager_ set) for a folder
// whose timers may be loaded in a manager that cannot be asked.
class SystemdUserStore : public TaskStore {
public:
    SystemdUserStore(std::filesystem::path folder, std::optional<std::filesystem::path> systemctl,
                     platform::ProcessRunner& processes, std::optional<std::string> unreachable_manager)
        : folder_(std::move(folder)),
          systemctl_(std::move(systemctl)),
          processes_(processes),
          unreachable_manager_(std::move(unreachable_manager)) {}

    Result<bool> exists(std::string_view name) override {
        std::error_code error;
        return std::filesystem::is_regular_file(unit(name, ".timer"), error);
    }

    Result<void> create(const TaskDefinition& task) override {
        // Units written without a manager would have nothing to start them, so the task is refused
        // before a file is made.
        if (!systemctl_) return Error(std::string(kNoScheduler));
        std::error_code error;
        // No error is set for a folder that already exists. This must precede exec_line, which may
        // create a link in the folder.
        std::filesystem::create_directories(folder_, error);
        if (error) return Error(error.message());
        VELKO_TRY(std::string exec, exec_line(task));
        // A oneshot service counts as starting until its program exits, so a timer that elapses
        // meanwhile does not start a second copy.
        VELKO_TRY_VOID(write_file(unit(task.name, ".service"), "[Unit]\nDescription=" + task.name +
                                                                   "\n\n[Service]\nType=oneshot\nExecStart=" + exec + "\n"));
        VELKO_TRY_VOID(write_file(unit(task.name, ".timer"), "[Unit]\nDescription=" + task.name +
                                                                 "\n\n[Timer]\nOnCalendar=" + timer_calendar(task) +
                                                                 "\n\n[Install]\nWantedBy=timers.target\n"));
        // The manager works from the units it has loaded, so it must reload before enable and
        // restart can act on the new text.
        VELKO_TRY_VOID(systemctl({"--user", "daemon-reload"}));
        // A replaced timer must take its new calendar now, not at the next log-on.
        VELKO_TRY_VOID(systemctl({"--user", "enable", unit_name(task.name, ".timer")}));
        // A restart also starts a timer that was not running, so one call serves both a new and a
        // replaced task.
        return systemctl({"--user", "restart", unit_name(task.name, ".timer")});
    }

    // Without a manager nothing of it runs.
    Result<void> end(std::string_view name) override {
        // Tested before systemctl_, because a store of this kind has no systemctl either and would
        // otherwise report success for a program that may still be running.
        if (unreachable_manager_) return still_loaded();
        if (!systemctl_) return {};
        return systemctl({"--user", "stop", unit_name(name, ".service")});
    }

    // Without a manager the files are all there is: the units, the program link and the link that
    // enabling left, which would start the timer at the next log-on.
    Result<void> remove(std::string_view name) override {
        if (unreachable_manager_) return still_loaded();
        // Stops the timer and takes it out of timers.target while its unit file still exists. Were
        // the files deleted first, systemctl would have no unit left to disable.
        if (systemctl_) VELKO_TRY_VOID(systemctl({"--user", "disable", "--now", unit_name(name, ".timer")}));
        std::error_code error;
        for (const auto& file : {folder_ / "timers.target.wants" / unit_name(name, ".timer"), unit(name, ".timer"),
                                 unit(name, ".service"), unit(name, ".program")}) {
            // Deleting a missing file is not an error, so the list may name files that this task
            // never had, such as the program link.
            std::filesystem::remove(file, error);
            if (error) return Error(error.message());
        }
        // With a manager, the reload below makes it drop the deleted units from memory; without
        // one the work ends here.
        if (!systemctl_) return {};
        return systemctl({"--user", "daemon-reload"});
    }

private:
    // Deleting the files would leave a timer the manager has loaded running: the task stays whole.
    Error still_loaded() const {
        return Error("The user's service manager runs but cannot be reached (" + *unreachable_manager_ +
                     "); a timer of the task it has loaded would keep running, so the task stays registered.");
    }

    Result<void> systemctl(std::vector<std::string> arguments) {
        return run_checked(processes_, *systemctl_, std::move(arguments));
    }

    // systemd refuses a program path holding a backslash or a quote; such a program is started
    // through a link of a plain name beside the units.
    Result<std::string> exec_line(const TaskDefinition& task) {
        // Uses the first word without a check: create in this file refuses an empty command before
        // a store sees it.
        auto program = systemd_executable(task.command.front());
        if (!program) {
            const auto link = unit(task.name, ".program");
            std::error_code error;
            // An old link would make create_symlink fail. If it cannot be removed, the next call
            // reports that, so this error is not looked at.
            std::filesystem::remove(link, error);
            std::filesystem::create_symlink(task.command.front(), link, error);
            if (error) return Error(error.message());
            program = systemd_executable(link.string());
            if (!program) return Error("The task program cannot be named in a systemd unit from this folder.");
        }
        std::string exec = *program;
        // Starts at 1 because the program is already in exec. Each argument is quoted by itself,
        // so an empty one survives as "".
        for (std::size_t i = 1; i < task.command.size(); ++i) exec += " " + systemd_argument(task.command[i]);
        return exec;
    }

    // The same name in any ASCII case gives the same file: "Nightly Sync" and "nightly sync" both
    // become schtasks-nightly-sync.timer.
    static std::string unit_name(std::string_view name, std::string_view suffix) {
        return unit_base_name(name) + std::string(suffix);
    }
    std::filesystem::path unit(std::string_view name, std::string_view suffix) const {
        return folder_ / unit_name(name, suffix);
    }

    std::filesystem::path folder_;
    std::optional<std::filesystem::path> systemctl_;
    platform::ProcessRunner& processes_;
    std::optional<std::string> unreachable_manager_;
};

// A store over the user's crontab, which is read and replaced as a whole through the crontab
// program. The scratch file carries the new text and exists only during write_table.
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
        // The old marker and entry are dropped from the text in memory; the installed table stays
        // as it is until write_table succeeds.
        std::string updated = crontab_without(table, task.name);
        std::string command;
        // Arguments are joined by exactly one blank. is_own_cron_entry accepts no other spacing,
        // so a change here would make new entries unrecognisable.
        for (const auto& argument : task.command) command += (command.empty() ? "" : " ") + cron_argument(argument);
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
        // An absent table is a normal start, not a failure. The rest must be returned as errors,
        // because create and remove write back what they read, and an empty text in place of an
        // unreadable table would wipe the user's own entries.
        if (output.standard_error.find("no crontab") != std::string::npos) return std::string();
        return helper_error(output);
    }

    Result<void> write_table(const std::string& table) {
        VELKO_TRY_VOID(write_file(scratch_, table));
        // The outcome is held back until the scratch file is deleted; a failed deletion does not
        // change what is reported about the table.
        auto written = run_checked(processes_, crontab_, {scratch_.string()});
        std::error_code ignored;
        std::filesystem::remove(scratch_, ignored);
        return written;
    }

    std::filesystem::path crontab_;
    std::filesystem::path scratch_;
    platform::ProcessRunner& processes_;
};

// Presents several stores as one. The order matters for create alone, which uses the first; the
// other calls visit the stores in turn.
class EveryStore : public TaskStore {
public:
    explicit EveryStore(std::vector<std::unique_ptr<TaskStore>> stores) : stores_(std::move(stores)) {}

    // Held when any store holds it; a store that cannot be read leaves it unknown, not absent.
    Result<bool> exists(std::string_view name) override {
        std::optional<Error> unreadable;
        for (auto& store : stores_) {
            auto held = store->exists(name);
            // The error is only remembered, since a later store may still give a clear yes: an
            // unreadable crontab followed by a folder with the timer answers true.
            if (!held.ok()) unreadable = held.error();
            else if (*held) return true;
        }
        if (unreadable) return *unreadable;
        return false;
    }

    // In the first store, and out of the others, so one task never runs twice.
    Result<void> create(const TaskDefinition& task) override {
        if (stores_.empty()) return Error(std::string(kNoScheduler));
        // The new task is made before the old copies are removed, so a failed create leaves those
        // in the other stores untouched.
        VELKO_TRY_VOID(stores_.front()->create(task));
        for (std::size_t i = 1; i < stores_.size(); ++i) VELKO_TRY_VOID(remove_if_held(*stores_[i], task.name));
        return {};
    }

    Result<void> end(std::string_view name) override {
        for (auto& store : stores_) {
            // A task may be held by more than one store, so the loop goes on after the first hit.
            VELKO_TRY(bool held, store->exists(name));
            if (held) VELKO_TRY_VOID(store->end(name));
        }
        return {};
    }

    // From every store that holds it; the first failure is told once the others have been tried.
    Result<void> remove(std::string_view name) override {
        std::optional<Error> failed;
        // The loop does not stop at a failure, so one unreadable store cannot keep the task alive
        // in the others.
        for (auto& store : stores_)
            if (auto removed = remove_if_held(*store, name); !removed.ok() && !failed) failed = removed.error();
        if (failed) return *failed;
        return {};
    }

private:
    // Asks first, so that a store without the task is not made to run systemctl or rewrite the
    // crontab for nothing.
    static Result<void> remove_if_held(TaskStore& store, std::string_view name) {
        VELKO_TRY(bool held, store.exists(name));
        if (!held) return {};
        return store.remove(name);
    }

    std::vector<std::unique_ptr<TaskStore>> stores_;
};

struct ParsedArguments {
    std::string verb;  // upper case, without the slash
    std::map<std::string, std::string> values;  // option (upper case) -> value
    bool interactive = false;
    bool force = false;
};

ToolOutput failure(std::string text) { return ToolOutput{1, "", "ERROR: " + text + "\r\n"}; }

ToolOutput usage_failure(std::string text, std::string_view verb) {
    return ToolOutput{1, "", "ERROR: " + text + "\r\nType \"SCHTASKS /" + std::string(verb) + " /?\" for usage.\r\n"};
}

// Returns the refusal to print, or nothing when parsed is complete. On success TN is present, and
// for CREATE also TR and SC, which lets the callers use at() without a check.
std::optional<ToolOutput> parse(std::span<const std::string> arguments, ParsedArguments& parsed) {
    auto switch_name = [](std::string_view argument) -> std::optional<std::string> {
        // Both "/tn" and "-TN" give "TN". A lone "/" or a plain word is no switch.
        if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return std::nullopt;
        return ascii_upper(argument.substr(1));
    };
    if (arguments.empty()) return usage_failure("Invalid syntax.", "?");
    auto verb = switch_name(arguments[0]);
    if (!verb || (*verb != "CREATE" && *verb != "QUERY" && *verb != "END" && *verb != "DELETE"))
        return usage_failure("Invalid argument/option - '" + arguments[0] + "'.", "?");
    parsed.verb = *verb;

    // Options are tied to the verb: /TR after DELETE is not in this list and ends as an invalid
    // argument.
    const std::vector<std::string> with_value = parsed.verb == "CREATE" ? std::vector<std::string>{"TN", "TR", "SC", "MO", "RL"}
                                                                        : std::vector<std::string>{"TN"};
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        auto name = switch_name(arguments[i]);
        const bool takes_value = name && std::find(with_value.begin(), with_value.end(), *name) != with_value.end();
        if (takes_value) {
            if (i + 1 >= arguments.size())
                return usage_failure("Value for '" + ascii_lower(arguments[i]) + "' option is missing.", parsed.verb);
            if (parsed.values.contains(*name))
                return usage_failure("Invalid syntax. '" + ascii_lower(arguments[i]) + "' option is not allowed more than '1' time(s).",
                                     parsed.verb);
            // Takes the next word whatever it looks like, so a value may begin with a slash. The
            // increment keeps the loop from reading it again as an option.
            parsed.values[*name] = arguments[++i];
        } else if (name && *name == "IT" && parsed.verb == "CREATE") {
            parsed.interactive = true;
        } else if (name && *name == "F" && (parsed.verb == "CREATE" || parsed.verb == "DELETE")) {
            parsed.force = true;
        } else {
            return usage_failure("Invalid argument/option - '" + arguments[i] + "'.", parsed.verb);
        }
    }
    if (!parsed.values.contains("TN")) return usage_failure("Invalid syntax. Mandatory option '/tn' is missing.", parsed.verb);
    if (parsed.verb == "CREATE") {
        if (!parsed.values.contains("TR")) return usage_failure("Invalid syntax. Mandatory option '/tr' is missing.", parsed.verb);
        if (!parsed.values.contains("SC")) return usage_failure("Invalid syntax. Mandatory option '/sc' is missing.", parsed.verb);
    }
    return std::nullopt;
}

// Checks everything that needs no store first, then the existing task, then writes. The hour and
// minute passed in become the anchor from which the hourly runs are counted.
ToolOutput create(const ParsedArguments& parsed, TaskStore& store, int hour, int minute) {
    TaskDefinition task;
    task.name = parsed.values.at("TN");
    task.start_hour = hour;
    task.start_minute = minute;
    if (ascii_upper(parsed.values.at("SC")) != "HOURLY")
        return failure("Invalid schedule type '" + parsed.values.at("SC") + "'; this tool keeps HOURLY tasks only.");
    if (auto it = parsed.values.find("MO"); it != parsed.values.end()) {
        const std::string& text = it->second;
        const bool digits = !text.empty() && text.size() <= 2 &&
                            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        // At most two digits reach stoi, so it can neither throw nor overflow. Other text becomes
        // 0 and falls out of the range below: "4" and "04" pass, while "0", "24", "-1" and "004"
        // are refused. The lower bound also keeps the modulo in the schedule functions from
        // dividing by zero.
        task.every_hours = digits ? std::stoi(text) : 0;
        if (task.every_hours < 1 || task.every_hours > 23)
            return failure("Invalid value for /MO option. Valid range for HOURLY is 1 - 23.");
    }
    if (auto it = parsed.values.find("RL"); it != parsed.values.end()) {
        const std::string level = ascii_upper(it->second);
        if (level == "HIGHEST") return failure("Access is denied.");
        if (level != "LIMITED") return failure("Invalid value for /RL option.");
    }
    const std::string& run = parsed.values.at("TR");
    // The name is written into a crontab comment and a Description line, where a newline would
    // begin a line of its own.
    if (task.name.empty() || has_control_character(task.name) || task.name.find_first_of("\\/") != std::string::npos)
        return failure("The filename, directory name, or volume label syntax is incorrect.");
    if (has_control_character(run)) return failure("Invalid value for /TR option.");
    task.command = split_windows_command_line(run);
    // Neither the timer nor cron runs in the caller's folder, so a relative program would not be
    // found. This check also guarantees the stores a first word.
    if (task.command.empty() || !std::filesystem::path(task.command.front()).is_absolute())
        return failure("The task program must be named by its absolute path.");

    auto existing = store.exists(task.name);
    // If the lookup failed, the task may exist, so it is not created even with /F.
    if (!existing.ok()) return failure(existing.message());
    if (*existing && !parsed.force) return failure("Cannot create a file when that file already exists.");
    if (auto created = store.create(task); !created.ok()) return failure(created.message());
    return ToolOutput{0, "SUCCESS: The scheduled task \"" + task.name + "\" has successfully been created.\r\n", ""};
}

}  // namespace

std::unique_ptr<TaskStore> systemd_user_store(std::filesystem::path unit_folder,
                                              std::optional<std::filesystem::path> systemctl,
                                              platform::ProcessRunner& processes,
                                              std::optional<std::string> unreachable_manager) {
    return std::make_unique<SystemdUserStore>(std::move(unit_folder), std::move(systemctl), processes,
                                              std::move(unreachable_manager));
}

std::unique_ptr<TaskStore> every_store(std::vector<std::unique_ptr<TaskStore>> stores) {
    return std::make_unique<EveryStore>(std::move(stores));
}

std::unique_ptr<TaskStore> crontab_store(std::filesystem::path crontab, std::filesystem::path scratch,
                                         platform::ProcessRunner& processes) {
    return std::make_unique<CrontabStore>(std::move(crontab), std::move(scratch), processes);
}

// The hour and minute serve CREATE only. Checks its arguments before the first lookup; a refusal
// is returned as finished output with exit code 1.
ToolOutput run_schtasks(std::span<const std::string> arguments, TaskStore& store, int hour, int minute) {
    ParsedArguments parsed;
    if (auto refused = parse(arguments, parsed)) return *refused;
    if (parsed.verb == "CREATE") return create(parsed, store, hour, minute);

    const std::string& name = parsed.values.at("TN");
    // The other three verbs need an existing task, so they share one lookup; only CREATE treats a
    // missing task as the good case.
    auto existing = store.exists(name);
    if (!existing.ok()) return failure(existing.message());
    if (!*existing) return failure("The system cannot find the file specified.");
    if (parsed.verb == "QUERY")
        return ToolOutput{0, "\r\nFolder: \\\r\nTaskName                                 Status\r\n" + name + "  Ready\r\n", ""};
    if (parsed.verb == "END") {
        if (auto ended = store.end(name); !ended.ok()) return failure(ended.message());
        return ToolOutput{0, "SUCCESS: The scheduled task \"" + name + "\" has been terminated successfully.\r\n", ""};
    }
    if (auto removed = store.remove(name); !removed.ok()) return failure(removed.message());
    return ToolOutput{0, "SUCCESS: The scheduled task \"" + name + "\" was successfully deleted.\r\n", ""};
}

std::unique_ptr<TaskStore> user_stores(const UserPlaces& places) {
    // The stores keep this reference, so the runner behind places must live as long as the store
    // returned here.
    platform::ProcessRunner& processes = *places.user.processes;
    const auto manager = user_places::user_manager(places.user);
    const auto& manager_home = manager.config_home;
    const auto& unreachable = manager.unreachable;

    const auto folders = user_places::config_places(manager_home, places.user, "systemd/user");
    // A new task goes to the manager's folder when it answers, else to the crontab.
    std::vector<std::unique_ptr<TaskStore>> stores;
    auto folder = folders.begin();
    // Relies on config_places listing the manager's folder first when there is one. Moving the
    // iterator on leaves only the other folders for the loop below.
    if (manager_home) stores.push_back(systemd_user_store(*folder++, places.user.systemctl, processes));
    if (places.crontab) stores.push_back(crontab_store(*places.crontab, places.crontab_scratch, processes));
    // These stores come last and have no systemctl. If one is first all the same, because there is
    // neither manager nor crontab, its create answers that no scheduler is available.
    for (; folder != folders.end(); ++folder) stores.push_back(systemd_user_store(*folder, std::nullopt, processes, unreachable));
    return every_store(std::move(stores));
}

// Follows the Windows quoting rules, because /TR arrives as one string. "C:\a b\x.exe" /q with the
// path in quotes gives two arguments without the quotes. An unclosed quote runs to the end of the
// line, and blank input gives an empty list.
std::vector<std::string> split_windows_command_line(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        std::string argument;
        bool quoted = false;
        // Quotes only switch blanks between separator and text; they do not end an argument. So
        // a"b c"d is the one argument ab cd, and a bare pair of quotes gives an empty one.
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                // 2n backslashes and a quote: n backslashes and a toggle; 2n+1: n and a literal quote.
                argument.append(backslashes / 2, '\\');
                // Three backslashes and a quote leave one backslash and a literal quote. Two and a
                // quote leave one backslash and open or close the quoted part.
                if (backslashes % 2) argument += '"';
                else quoted = !quoted;
                ++i;
            } else {
                // Backslashes not followed by a quote stand for themselves, so C:\dir\x keeps
                // both.
                argument.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) argument += line[i++];
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

// Leaves only lower-case letters, digits and hyphens, so the result has no path separator and
// nothing systemd would read specially. Bytes are replaced one by one: "My Task" gives
// schtasks-my-task, and a two-byte UTF-8 letter gives two hyphens.
std::string unit_base_name(std::string_view task_name) {
    std::string out = "schtasks-";
    for (char c : ascii_lower(task_name)) out += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '-';
    return out;
}

// Quotes one argument for ExecStart. The four characters that systemd would interpret inside
// double quotes are escaped: 5% of $x becomes "5%% of $$x" with the quotes.
std::string systemd_argument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%' || c == '$') out += c;  // %% and $$ stand for themselves
        out += c;
    }
    return out + "\"";
}

// Returns nothing for a path that cannot be written in a unit; exec_line then goes through a link.
// A dollar sign stays single here, unlike in systemd_argument.
std::optional<std::string> systemd_executable(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\' || c == '"' || c == '\'') return std::nullopt;
        if (c == '%') out += c;  // specifiers are expanded in the program path too; variables are not
        out += c;
    }
    return out + "\"";
}

// The start hour is reduced to the first run of the day. Start 14:05 every 4 hours: 14 % 4 = 2, so
// "*-*-* 02/4:05:00" runs at 02:05, 06:05 and on to 22:05, with 14:05 among them. The count begins
// anew each day, so with 5 hours the runs are 04, 09, 14 and 19.
std::string timer_calendar(const TaskDefinition& task) {
    auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    return "*-*-* " + two(task.start_hour % task.every_hours) + "/" + std::to_string(task.every_hours) + ":" +
           two(task.start_minute) + ":00";
}

// The same times as timer_calendar in cron's form: 14:05 every 4 hours gives "5 2-23/4 * * *".
// is_own_cron_entry parses this text, so the two must change together.
std::string cron_schedule(const TaskDefinition& task) {
    return std::to_string(task.start_minute) + " " + std::to_string(task.start_hour % task.every_hours) + "-23/" +
           std::to_string(task.every_hours) + " * * *";
}

// Quotes for the shell and for cron at once. it's becomes 'it'\''s' and 50% becomes '50'\%'': the
// quoted part is closed, the escaped character added, and a new part opened.
std::string cron_argument(std::string_view argument) {
    std::string out = "'";
    for (char c : argument) {
        if (c == '\'') out += "'\\''";
        // cron ends the command at a '%' not preceded by a backslash, and a backslash of the
        // argument itself would pair with ours, so the escaped '%' stands outside the quotes.
        else if (c == '%') out += "'\\%'";
        else out += c;
    }
    return out + "'";
}

// Accepts just the form that cron_schedule and cron_argument produce. It keeps crontab_without
// from deleting a line the user put below a marker, so a new form of entry must be taught here
// too.
bool is_own_cron_entry(std::string_view line) {
    std::size_t i = 0;
    auto number = [&] {
        const std::size_t start = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        // One or two digits, as minutes and hours have; the value itself is not checked.
        return i > start && i - start <= 2;
    };
    // Moves i forward only on a match, so a failed try can be followed by another at the same
    // place.
    auto literal = [&](std::string_view text) {
        if (line.substr(i, text.size()) != text) return false;
        i += text.size();
        return true;
    };
    if (!(number() && literal(" ") && number() && literal("-23/") && number() && literal(" * * * "))) return false;
    for (;;) {
        if (!literal("'")) return false;
        // Up to the closing quote; a quote or a '%' of the argument joins the next quoted part.
        do {
            // In 'it'\''s' the first quote found ends it, the text \'' after it matches and
            // reopens the part, and the next quote found ends the argument.
            const std::size_t close = line.find('\'', i);
            if (close == std::string_view::npos) return false;
            i = close + 1;
        } while (literal("\\''") || literal("\\%'"));
        // After a closed argument only the end of the line or one blank with a further argument
        // will do. An entry with a redirection added by hand is therefore not recognised.
        if (i == line.size()) return true;
        if (!literal(" ")) return false;
    }
}

// Returns the table without the named task; the other lines keep their order and text. Each kept
// line is ended with a newline, so the entry create appends starts on its own line even if the
// table lacked a final one.
std::string crontab_without(std::string_view table, std::string_view name) {
    std::string out;
    const auto lines = lines_of(table);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_marker_of(lines[i], name)) {
            // A marker with a foreign line below loses only itself. With the tool's own entry
            // below, the extra step skips that line too.
            if (i + 1 < lines.size() && is_own_cron_entry(lines[i + 1])) ++i;  // and its entry
            continue;
        }
        out += lines[i] + "\n";
    }
    return out;
}

// Both lines are needed: a marker whose entry was deleted or edited by hand does not count as a
// task.
bool crontab_has(std::string_view table, std::string_view name) {
    const auto lines = lines_of(table);
    // A marker on the last line has no entry, so the loop stops one short. Adding to i rather than
    // subtracting from the size keeps an empty table from wrapping round.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (is_marker_of(lines[i], name) && is_own_cron_entry(lines[i + 1])) return true;
    return false;
}

}  // namespace velko::schtasks
