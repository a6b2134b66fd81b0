/*
 * Checks a schtasks-style command line end to end: the text it writes for systemd and cron, its
 * replies, and which store holds a task. Pure helpers for quoting, schedules and crontab editing
 * are compared as strings first. Then run_schtasks is driven with an argument list, a TaskStore
 * and a start time, over an in-memory store, a systemd store, a crontab store, or several joined
 * by every_store. Process runners that record or imitate commands replace systemctl and crontab,
 * so nothing on the machine gets scheduled; only the last test starts real programs. Within a test
 * the steps build on each other, because the store, the unit folder and the fake crontab keep
 * their state from one run_schtasks call to the next.
 */
#include "schtasks_tool.h"

#include "support/platform_fakes.h"
#include "support/file_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

#include <unistd.h>

namespace velko::schtasks {
namespace {

TEST(SchtasksCommandLine, WritesArgumentsAndSchedulesForSystemdAndCron) {
    // In a unit file '%' starts a specifier and '$' a variable, so both are doubled, while a
    // double quote and a backslash each get a backslash inside the quoted word.
    EXPECT_EQ(systemd_argument(R"(/a b/c"d\e%f$g)"), R"("/a b/c\"d\\e%%f$$g")");
    // Two readers take a crontab command apart, cron and then sh. The apostrophe closes the
    // quotes, stands escaped and reopens them for sh. The '%' is also moved outside the quotes as
    // \%, because cron would otherwise end the command there.
    EXPECT_EQ(cron_argument("/a b/it's 100%"), R"('/a b/it'\''s 100'\%'')");
    // The unit name is lowercased with hyphens for spaces, so names that differ only in case lead
    // to the same pair of unit files.
    EXPECT_EQ(unit_base_name("Velko Helmdeck Maintenance-0A1b"), "schtasks-velko-helmdeck-maintenance-0a1b");

    // The start hour is reduced modulo the interval so the schedule covers the whole day: 14 with
    // every 4 gives 14 % 4 = 2, hence runs at 2, 6, 10, 14, 18 and 22. Hour 3 stays 3, and 23 with
    // every 1 becomes 0. The minute is carried over unchanged, padded to two digits for systemd
    // but not for cron.
    struct Case {
        int every, hour, minute;
        const char* calendar;
        const char* cron;
    } cases[] = {
        {4, 14, 7, "*-*-* 02/4:07:00", "7 2-23/4 * * *"},
        {4, 3, 59, "*-*-* 03/4:59:00", "59 3-23/4 * * *"},
        {1, 23, 0, "*-*-* 00/1:00:00", "0 0-23/1 * * *"},
    };
    for (const auto& c : cases) {
        TaskDefinition task{"t", {"/p"}, c.every, c.hour, c.minute};
        EXPECT_EQ(timer_calendar(task), c.calendar);
        EXPECT_EQ(cron_schedule(task), c.cron);
    }
}

// cron and a shell without a session leave XDG_RUNTIME_DIR unset, su and a hand-made setting leave it
// naming a folder of someone else's or of everyone's: the manager must still be found in the per-uid
// folder, or the tool would look in the crontab and report a task that exists as absent; and a
// socket planted in a folder others can write is never taken for the user's manager.
TEST(SchtasksStore, FindsTheUserManagerInAFolderOfTheUsersOwn) {
    const unsigned uid = ::getuid();
    testing::TempDir root;
    // Builds one candidate runtime folder. An empty file at systemd/private is enough to count as
    // a running manager here. The mode is set explicitly at the end, because the mode of a newly
    // created directory depends on the umask.
    auto runtime = [&](const std::string& name, bool manager, std::filesystem::perms mode) {
        const auto folder = root.path() / name;
        std::filesystem::create_directories(folder / "systemd");
        if (manager) testing::write_file(folder / "systemd" / "private", "");
        std::filesystem::permissions(folder, mode);
        return folder.string();
    };
    using std::filesystem::perms;
    // Named after the uid, this is the per-uid folder under the root that the lookup falls back
    // to. It must hold a manager, or the fallback cases could not be told from finding nothing.
    const auto session = runtime(std::to_string(uid), true, perms::owner_all);
    const auto own = runtime("own", true, perms::owner_all);
    const auto own_without = runtime("own-without", false, perms::owner_all);
    const auto everyones = runtime("everyones", true, perms::all);
    const auto readable = runtime("readable", true, perms::owner_all | perms::group_read | perms::others_read);
    // The link points at a folder that is accepted under its own name, so a refusal can only come
    // from it being a link.
    std::filesystem::create_symlink(own, root.path() / "link");
    struct Case {
        const char* name;
        std::optional<std::string> variable;
        unsigned uid;
        // An unusable value (unset, empty, relative, a link, or open to others even for reading)
        // falls back to the per-uid folder. A proper folder without a manager is taken at its word
        // and gives nothing, with no fallback. With uid + 1 the folder has the wrong owner and no
        // folder of that number exists under the root, so both routes fail.
        std::optional<std::string> found;
    } cases[] = {
        {"unset", std::nullopt, uid, session},
        {"empty", std::string(), uid, session},
        {"own", own, uid, own},
        {"own_without_a_manager", own_without, uid, std::nullopt},
        {"writable_by_everyone", everyones, uid, session},
        {"readable_by_others", readable, uid, session},
        {"a_link", (root.path() / "link").string(), uid, session},
        {"relative", std::string("own"), uid, session},
        {"another_users", own, uid + 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = user_places::user_manager_runtime_folder(c.variable, c.uid, root.path());
        // The path is turned into an optional string so that absence and a wrong folder are
        // compared, and printed on failure, in the same form.
        EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.found);
    }
}

TEST(SchtasksStore, ReadsTheManagersVariablesAsSystemctlPrintsThem) {
    // After C++ unescaping, the third value is in the shell's $'...' form, holding \', \\, \x69
    // and \t, which must decode to an apostrophe, one backslash, the letter i and a tab. The
    // XDG_CONFIG_HOMEX line is a near miss for the name looked up below.
    const std::string shown = "HOME=/home/kerem\nLANG=C.UTF-8\nXDG_CONFIG_HOME=$'/home/kerem/it\\'s \\\\ conf\\x69g\\t'\n"
                              "XDG_CONFIG_HOMEX=/no\n";
    EXPECT_EQ(user_places::shown_variable(shown, "HOME"), "/home/kerem");
    EXPECT_EQ(user_places::shown_variable(shown, "XDG_CONFIG_HOME"), "/home/kerem/it's \\ config\t");
    EXPECT_EQ(user_places::shown_variable(shown, "XDG_DATA_HOME"), std::nullopt);
    // LAN is only the beginning of LANG: the name has to match in full up to the '='.
    EXPECT_EQ(user_places::shown_variable(shown, "LAN"), std::nullopt);
}

TEST(SchtasksCrontab, FindsAndRemovesOnlyItsOwnEntry) {
    const std::string table =
        "MAILTO=x\n# schtasks: Velko Helmdeck Maintenance-1\n7 2-23/4 * * * '/p' '--check-once'\n"
        "# schtasks: Other\n0 * * * * '/q'\n@reboot /r\n";
    // The name in the marker is compared without regard to case but as a whole, so leaving off the
    // "-1" finds nothing and one installation's task is not taken for another's.
    EXPECT_TRUE(crontab_has(table, "velko helmdeck maintenance-1"));
    EXPECT_FALSE(crontab_has(table, "Velko Helmdeck Maintenance"));
    EXPECT_EQ(crontab_without(table, "VELKO HELMDECK MAINTENANCE-1"), "MAILTO=x\n# schtasks: Other\n0 * * * * '/q'\n@reboot /r\n");
    // Even when nothing is removed, a last line without a newline gets one, so an entry appended
    // later cannot run on into it.
    EXPECT_EQ(crontab_without("a\nb", "x"), "a\nb\n");
}

// A marker whose entry the user removed or replaced by hand is no task: the user's line under it stays
// as it is, only the tool's own lines go, and a new entry is added beside it.
TEST(SchtasksCrontab, ALineOfTheUsersOwnUnderAnOrphanedMarkerStays) {
    const std::string marker = "# schtasks: Velko Helmdeck Maintenance-ab\n";
    // This entry has an apostrophe and a percent sign in its path, so recognising the tool's own
    // line must cope with the escaped forms and not just with plain quoted words.
    const std::string entry = "7 2-23/4 * * * '/opt/it'\\''s/100'\\%'/velko-maintenance-agent' '--check-once'\n";
    // The check takes a single line without its newline, hence the shortened substring.
    EXPECT_TRUE(is_own_cron_entry(entry.substr(0, entry.size() - 1)));
    struct Case {
        const char* name;
        std::string table;
        // Whether the task counts as registered: that needs the marker and, directly below it, a
        // line in the tool's own form. The marker itself disappears from the result in each case
        // that has one, even where this is false.
        bool held;
        std::string without;
    } cases[] = {
        {"own_entry", "A=1\n" + marker + entry + "@daily /b\n", true, "A=1\n@daily /b\n"},
        {"users_line", "A=1\n" + marker + "@reboot /home/kerem/backup.sh\n", false, "A=1\n@reboot /home/kerem/backup.sh\n"},
        {"users_line_in_our_schedule", marker + "7 2-23/4 * * * /usr/bin/mine --check-once\n", false,
         "7 2-23/4 * * * /usr/bin/mine --check-once\n"},
        {"users_line_after_our_words", marker + "7 2-23/4 * * * '/p' >> /tmp/log\n", false, "7 2-23/4 * * * '/p' >> /tmp/log\n"},
        {"comment_under_it", marker + "# keep\n" + entry, false, "# keep\n" + entry},
        {"marker_last", "A=1\n" + marker, false, "A=1\n"},
        {"entry_without_marker", entry, false, entry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crontab_has(c.table, "Velko Helmdeck Maintenance-ab"), c.held);
        EXPECT_EQ(crontab_without(c.table, "Velko Helmdeck Maintenance-ab"), c.without);
    }
}

// Tasks kept in memory, so the tool's own rules are tested apart from systemd and cron.
class MemoryStore : public TaskStore {
public:
    // Keys are lowercased on each access, so lookups ignore case, while the stored TaskDefinition
    // keeps the name as it was typed.
    Result<bool> exists(std::string_view name) override { return tasks.contains(lower(name)); }
    // An existing task is overwritten silently; refusing a duplicate when /F is missing is
    // therefore the job of run_schtasks, which the tests rely on.
    Result<void> create(const TaskDefinition& task) override {
        if (failure) return Error(*failure);
        tasks[lower(task.name)] = task;
        return {};
    }
    // Records the name exactly as passed, not lowercased, so a test can see what run_schtasks
    // handed over.
    Result<void> end(std::string_view name) override {
        ended.emplace_back(name);
        return {};
    }
    Result<void> remove(std::string_view name) override {
        if (failure) return Error(*failure);
        tasks.erase(lower(name));
        return {};
    }
    static std::string lower(std::string_view text) {
        std::string out(text);
        // The detour through unsigned char is needed because std::tolower is undefined for
        // negative values, which a plain char can hold for non-ASCII bytes.
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }

    std::map<std::string, TaskDefinition> tasks;
    std::vector<std::string> ended;
    // When set, create and remove fail with this text; exists and end still succeed, so a command
    // gets as far as the change before it fails.
    std::optional<std::string> failure;
};

// Other tests rely on the positions: 2 is the name, 4 the command, 6 the schedule type, 8 the
// interval, 10 the run level, and /F is last so that pop_back removes it. The command is one
// argument with its own inner quotes, which run_schtasks has to split.
const std::vector<std::string> kCreate = {"/Create", "/TN", "Velko Helmdeck Maintenance-ab", "/TR",
                                          "\"/opt/v/velko-maintenance-agent\" --check-once", "/SC", "HOURLY", "/MO", "4",
                                          "/RL", "LIMITED", "/IT", "/F"};

TEST(Schtasks, CreatesQueriesEndsAndDeletesATask) {
    MemoryStore store;
    // The last two arguments are the hour and minute the schedule starts from. Passing them in
    // keeps the result independent of the clock.
    auto created = run_schtasks(kCreate, store, 14, 7);
    EXPECT_EQ(created.exit_code, 0) << created.standard_error;
    EXPECT_EQ(created.standard_error, "");
    ASSERT_TRUE(store.tasks.contains("velko helmdeck maintenance-ab"));
    const auto& task = store.tasks.at("velko helmdeck maintenance-ab");
    // The inner quotes are gone and the program stands apart from its argument; the stores quote
    // each word again in their own way.
    EXPECT_EQ(task.command, (std::vector<std::string>{"/opt/v/velko-maintenance-agent", "--check-once"}));
    EXPECT_EQ(task.every_hours, 4);
    EXPECT_EQ(task.start_hour, 14);
    EXPECT_EQ(task.start_minute, 7);

    EXPECT_EQ(run_schtasks(kCreate, store, 1, 1).exit_code, 0);  // /F replaces
    auto no_force = kCreate;
    no_force.pop_back();
    auto refused = run_schtasks(no_force, store, 1, 1);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.standard_error, "ERROR: Cannot create a file when that file already exists.\r\n");

    // Option names in lower case and the task name in upper case must both be accepted.
    const std::vector<std::string> query = {"/query", "/tn", "VELKO HELMDECK MAINTENANCE-AB"};
    EXPECT_EQ(run_schtasks(query, store, 0, 0).exit_code, 0);
    EXPECT_EQ(run_schtasks(std::vector<std::string>{"/End", "/TN", "Velko Helmdeck Maintenance-ab"}, store, 0, 0).exit_code, 0);
    EXPECT_EQ(store.ended, (std::vector<std::string>{"Velko Helmdeck Maintenance-ab"}));
    EXPECT_EQ(run_schtasks(std::vector<std::string>{"/Delete", "/TN", "Velko Helmdeck Maintenance-ab", "/F"}, store, 0, 0).exit_code, 0);

    // The task was deleted just above, so each verb now meets a missing task and must give the
    // same reply. /Delete comes without /F here and still reports the missing task.
    for (const auto& verb : {"/Query", "/End", "/Delete"}) {
        auto missing = run_schtasks(std::vector<std::string>{verb, "/TN", "Velko Helmdeck Maintenance-ab"}, store, 0, 0);
        EXPECT_EQ(missing.exit_code, 1) << verb;
        EXPECT_EQ(missing.standard_error, "ERROR: The system cannot find the file specified.\r\n");
    }
}

TEST(Schtasks, RefusesWhatItCannotKeep) {
    // Takes the valid /Create line and spoils one argument, so the refusal can only be due to that
    // value.
    auto with = [](std::size_t index, std::string value) {
        auto arguments = kCreate;
        arguments[index] = std::move(value);
        return arguments;
    };
    struct Case {
        std::vector<std::string> arguments;
        // Only the beginning of the message is fixed, which leaves the text after it free to
        // change.
        const char* error_start;
    } cases[] = {
        {{}, "ERROR: Invalid syntax."},
        {{"/Run", "/TN", "x"}, "ERROR: Invalid argument/option - '/Run'."},
        {{"/Query"}, "ERROR: Invalid syntax. Mandatory option '/tn' is missing."},
        {{"/Query", "/TN"}, "ERROR: Value for '/tn' option is missing."},
        {{"/Query", "/TN", "a", "/TN", "b"}, "ERROR: Invalid syntax. '/tn' option is not allowed more than '1' time(s)."},
        {{"/Query", "/TN", "a", "/F"}, "ERROR: Invalid argument/option - '/F'."},
        {{"/Create", "/TN", "a", "/SC", "HOURLY"}, "ERROR: Invalid syntax. Mandatory option '/tr' is missing."},
        {with(6, "DAILY"), "ERROR: Invalid schedule type 'DAILY'"},
        {with(8, "24"), "ERROR: Invalid value for /MO option."},
        {with(8, "x"), "ERROR: Invalid value for /MO option."},
        {with(10, "HIGHEST"), "ERROR: Access is denied."},
        {with(4, "relative/agent --check-once"), "ERROR: The task program must be named by its absolute path."},
        {with(4, "\"/opt/v/agent\"\n--check-once"), "ERROR: Invalid value for /TR option."},
        {with(2, "a\\b"), "ERROR: The filename, directory name, or volume label syntax is incorrect."},
    };
    for (const auto& c : cases) {
        MemoryStore store;
        auto output = run_schtasks(c.arguments, store, 0, 0);
        EXPECT_EQ(output.exit_code, 1);
        // rfind with position 0 only looks at the start of the string, which makes it a prefix
        // test.
        EXPECT_EQ(output.standard_error.rfind(c.error_start, 0), 0u) << output.standard_error;
        // A refused command must not have reached the store; a fresh store per case keeps an
        // earlier one from hiding that.
        EXPECT_TRUE(store.tasks.empty());
    }

    // An error from the store is passed on as it is, between "ERROR: " and the CR LF ending.
    MemoryStore failing;
    failing.failure = "Failed to connect to bus: No medium found";
    auto output = run_schtasks(kCreate, failing, 0, 0);
    EXPECT_EQ(output.exit_code, 1);
    EXPECT_EQ(output.standard_error, "ERROR: Failed to connect to bus: No medium found\r\n");
}

TEST(SchtasksSystemd, WritesAServiceAndATimerAndDrivesSystemctl) {
    testing::TempDir dir;
    // Keeps each request instead of running it. With nothing queued it reports success, so only
    // the failures of interest need a push_output.
    platform::RecordingProcessRunner runner;
    auto store = systemd_user_store(dir.path() / "systemd" / "user", "/usr/bin/systemctl", runner);
    ASSERT_TRUE(run_schtasks(kCreate, *store, 14, 7).exit_code == 0);

    const auto unit = dir.path() / "systemd" / "user" / "schtasks-velko-helmdeck-maintenance-ab";
    EXPECT_EQ(testing::read_file(unit.string() + ".service"),
              "[Unit]\nDescription=Velko Helmdeck Maintenance-ab\n\n[Service]\nType=oneshot\n"
              "ExecStart=\"/opt/v/velko-maintenance-agent\" \"--check-once\"\n");
    EXPECT_EQ(testing::read_file(unit.string() + ".timer"),
              "[Unit]\nDescription=Velko Helmdeck Maintenance-ab\n\n[Timer]\nOnCalendar=*-*-* 02/4:07:00\n\n"
              "[Install]\nWantedBy=timers.target\n");
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : runner.calls()) calls.push_back(call.request.arguments);
    const std::string timer = "schtasks-velko-helmdeck-maintenance-ab.timer";
    // The order matters: the manager must reload before it knows the new files, enable only links
    // the timer for later sessions, and restart makes it run now with the new schedule, also when
    // /F replaced a timer that was already running.
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                         {"--user", "daemon-reload"}, {"--user", "enable", timer}, {"--user", "restart", timer}}));

    // The queued failure answers the next systemctl call, the disabling of the timer. The delete
    // must stop there and keep the files, since a timer that is still loaded would otherwise go on
    // running with no task left to find.
    runner.push_output({1, "", "Failed to disable unit: Access denied\n"});
    auto refused = run_schtasks(std::vector<std::string>{"/Delete", "/TN", "Velko Helmdeck Maintenance-ab", "/F"}, *store, 0, 0);
    EXPECT_EQ(refused.standard_error, "ERROR: Failed to disable unit: Access denied\r\n");
    EXPECT_TRUE(std::filesystem::exists(unit.string() + ".timer"));

    // With the queue empty the same delete succeeds. The closing daemon-reload comes after the
    // files are gone, so the manager drops the units as well.
    EXPECT_EQ(run_schtasks(std::vector<std::string>{"/Delete", "/TN", "Velko Helmdeck Maintenance-ab", "/F"}, *store, 0, 0).exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(unit.string() + ".timer"));
    EXPECT_FALSE(std::filesystem::exists(unit.string() + ".service"));
    EXPECT_EQ(runner.calls().back().request.arguments, (std::vector<std::string>{"--user", "daemon-reload"}));
}

// A crontab that lives in memory: `-l` prints it, a file argument replaces it.
class FakeCrontab : public platform::ProcessRunner {
public:
    Result<platform::ProcessOutput> run(const platform::ProcessRequest& request) override {
        // Tested before the arguments, so that reading and replacing both fail.
        if (unreadable) return platform::ProcessOutput{1, "", "crontab: cannot open your crontab\n"};
        if (request.arguments == std::vector<std::string>{"-l"}) {
            // A user without a crontab gets exit code 1 as well. The store has to take this
            // message for an empty table, or the first task could never be added, and yet treat
            // the unreadable case above as an error.
            if (!table) return platform::ProcessOutput{1, "", "no crontab for kerem\n"};
            return platform::ProcessOutput{0, *table, ""};
        }
        // The file is read during the call because the store removes its scratch folder
        // afterwards, so keeping the path would not do.
        table = testing::read_file(request.arguments.at(0));
        return platform::ProcessOutput{0, "", ""};
    }
    // Fails so that a store using a detached start would show up in the test.
    Result<void> start_detached(const platform::ProcessRequest&) override { return make_error("not used"); }

    // No value means the user has no crontab at all; an empty string is a crontab with nothing in
    // it, which is what remains after the last entry is removed.
    std::optional<std::string> table;
    bool unreadable = false;
};

TEST(SchtasksCrontab, KeepsTheTaskAsOneMarkedEntry) {
    testing::TempDir dir;
    FakeCrontab crontab;
    auto store = crontab_store("/usr/bin/crontab", dir.path() / "scratch", crontab);
    ASSERT_EQ(run_schtasks(kCreate, *store, 14, 7).exit_code, 0);
    const std::string entry =
        "# schtasks: Velko Helmdeck Maintenance-ab\n7 2-23/4 * * * '/opt/v/velko-maintenance-agent' '--check-once'\n";
    EXPECT_EQ(crontab.table, entry);

    // A line of the user's own is put in front to show that replacing and deleting touch only the
    // marked entry. Starting at 9:30 every 4 hours gives 9 % 4 = 1, hence "30 1-23/4".
    crontab.table = "MAILTO=\"\"\n" + *crontab.table;
    ASSERT_EQ(run_schtasks(kCreate, *store, 9, 30).exit_code, 0);  // replaced, not added
    EXPECT_EQ(crontab.table, "MAILTO=\"\"\n# schtasks: Velko Helmdeck Maintenance-ab\n30 1-23/4 * * * "
                             "'/opt/v/velko-maintenance-agent' '--check-once'\n");
    ASSERT_EQ(run_schtasks(std::vector<std::string>{"/Delete", "/TN", "Velko Helmdeck Maintenance-ab", "/F"}, *store, 0, 0).exit_code, 0);
    EXPECT_EQ(crontab.table, "MAILTO=\"\"\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "scratch"));

    // Registering under an orphaned marker keeps the user's line that follows it.
    crontab.table = "# schtasks: Velko Helmdeck Maintenance-ab\n@reboot /home/kerem/backup.sh\n";
    ASSERT_EQ(run_schtasks(kCreate, *store, 14, 7).exit_code, 0);
    // The orphaned marker is gone, the user's line has kept its place, and the new marker and
    // entry are appended at the end.
    EXPECT_EQ(crontab.table, "@reboot /home/kerem/backup.sh\n" + entry);
}

// A task is looked for wherever the tool may have kept it, whatever manager runs now: one
// registered as a timer is removed from a shell with no manager (cron, ssh, an uninstall script),
// and one kept in the crontab is removed, or replaced, once a manager runs.
TEST(SchtasksStore, FindsAndRemovesTheTaskInEveryStoreItMayBeIn) {
    const std::vector<std::string> query = {"/Query", "/TN", "Velko Helmdeck Maintenance-ab"};
    const std::vector<std::string> remove = {"/Delete", "/TN", "Velko Helmdeck Maintenance-ab", "/F"};
    testing::TempDir dir;
    const auto units = dir.path() / "systemd" / "user";
    const auto unit = (units / "schtasks-velko-helmdeck-maintenance-ab").string();
    const auto wanted = units / "timers.target.wants" / "schtasks-velko-helmdeck-maintenance-ab.timer";
    platform::RecordingProcessRunner systemctl;
    FakeCrontab crontab;
    // The order of the stores decides where a new task goes: the first takes it, and the others
    // are still searched and cleared. Each call builds new stores over the same unit folder and
    // crontab, as separate runs of the tool would.
    auto with_manager = [&] {
        std::vector<std::unique_ptr<TaskStore>> stores;
        stores.push_back(systemd_user_store(units, "/usr/bin/systemctl", systemctl));
        stores.push_back(crontab_store("/usr/bin/crontab", dir.path() / "scratch", crontab));
        return every_store(std::move(stores));
    };
    auto without_manager = [&] {
        std::vector<std::unique_ptr<TaskStore>> stores;
        stores.push_back(crontab_store("/usr/bin/crontab", dir.path() / "scratch", crontab));
        // With no systemctl path this store works on the unit files alone, which is enough to find
        // and remove a task but not to take a new one.
        stores.push_back(systemd_user_store(units, std::nullopt, systemctl));
        return every_store(std::move(stores));
    };

    ASSERT_EQ(run_schtasks(kCreate, *with_manager(), 14, 7).exit_code, 0);
    // The runner only records "enable", so the link that systemctl would have made is created by
    // hand.
    std::filesystem::create_directories(wanted.parent_path());
    std::filesystem::create_symlink("../schtasks-velko-helmdeck-maintenance-ab.timer", wanted);  // as enable leaves it
    const auto calls = systemctl.calls().size();
    EXPECT_EQ(run_schtasks(query, *without_manager(), 0, 0).exit_code, 0);
    auto removed = run_schtasks(remove, *without_manager(), 0, 0);
    EXPECT_EQ(removed.exit_code, 0) << removed.standard_error;
    // symlink_status looks at the link itself. A plain exists follows it and would call a dangling
    // link absent once the timer file is gone, hiding a link left behind.
    for (const auto& file : {std::filesystem::path(unit + ".timer"), std::filesystem::path(unit + ".service"), wanted})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file))) << file;
    EXPECT_EQ(systemctl.calls().size(), calls) << "no manager was asked";
    EXPECT_EQ(run_schtasks(query, *without_manager(), 0, 0).standard_error,
              "ERROR: The system cannot find the file specified.\r\n");

    // The same task is now moved from crontab to timer and back. After each move the old place
    // must be empty, or the task would run twice per interval.
    ASSERT_EQ(run_schtasks(kCreate, *without_manager(), 14, 7).exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(unit + ".timer")) << "without a manager a new task is a crontab entry";
    EXPECT_EQ(run_schtasks(query, *with_manager(), 0, 0).exit_code, 0);
    ASSERT_EQ(run_schtasks(kCreate, *with_manager(), 14, 7).exit_code, 0);
    EXPECT_TRUE(std::filesystem::exists(unit + ".timer"));
    EXPECT_EQ(crontab.table, "") << "the task moved to the timer and runs once";
    ASSERT_EQ(run_schtasks(kCreate, *without_manager(), 14, 7).exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(unit + ".timer")) << "and back to the crontab";
    EXPECT_EQ(run_schtasks(remove, *with_manager(), 0, 0).exit_code, 0);
    EXPECT_EQ(crontab.table, "");

    // A crontab that cannot be read may hold the task: it is not reported absent.
    crontab.unreadable = true;
    auto unknown = run_schtasks(query, *with_manager(), 0, 0);
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.standard_error, "ERROR: crontab: cannot open your crontab\r\n");
    // The only store given can find tasks but not start one, so creating has nowhere to go and
    // must say so, not leave unit files that nobody loads.
    std::vector<std::unique_ptr<TaskStore>> none;
    none.push_back(systemd_user_store(units, std::nullopt, systemctl));
    EXPECT_EQ(run_schtasks(kCreate, *every_store(std::move(none)), 0, 0).standard_error,
              "ERROR: The Task Scheduler service is not available.\r\n");
}

// The user's manager reads units from its own configuration folder, whatever the shell that runs the
// tool has set: a task goes there, is found and removed there from any shell, a copy in a folder a
// shell named is removed with it, and while the manager runs but cannot be asked, nothing that may be
// loaded is deleted behind its back.
TEST(SchtasksStore, TheTaskGoesWhereTheManagerReadsAndIsFoundFromAnyShell) {
    testing::TempDir dir;
    const std::string base = "schtasks-velko-helmdeck-maintenance-ab";
    auto units = [&](const std::string& config) { return dir.path() / config / "systemd" / "user"; };
    const auto manager_units = units("manager-config");
    const auto account_units = dir.path() / "account" / ".config" / "systemd" / "user";
    platform::RecordingProcessRunner systemctl;
    // Describes one shell: only its XDG_CONFIG_HOME varies, while the runtime folder and the
    // account home stay the same. The runtime folder is set up again on each call with access for
    // its owner alone, since the lookup refuses a folder open to others.
    auto places_from = [&](const std::string& shell_config) {
        std::filesystem::create_directories(dir.path() / "runtime" / "systemd");
        testing::write_file(dir.path() / "runtime" / "systemd" / "private", "");
        std::filesystem::permissions(dir.path() / "runtime", std::filesystem::perms::owner_all);
        UserPlaces places;
        places.user.systemctl = "/usr/bin/systemctl";
        places.user.xdg_runtime_dir = (dir.path() / "runtime").string();
        places.user.uid = ::getuid();
        places.user.xdg_config_home = (dir.path() / shell_config).string();
        places.user.home = (dir.path() / "shell-home").string();
        places.user.account_home = dir.path() / "account";
        places.user.processes = &systemctl;
        return places;
    };
    // What the manager answers to show-environment. It names a different configuration folder than
    // any shell here does, so the files show whose setting was followed.
    const std::string shown = "HOME=" + (dir.path() / "account").string() + "\nXDG_CONFIG_HOME=" +
                              (dir.path() / "manager-config").string() + "\n";
    const std::vector<std::string> query = {"/Query", "/TN", "Velko Helmdeck Maintenance-ab"};
    const std::vector<std::string> remove = {"/Delete", "/TN", "Velko Helmdeck Maintenance-ab", "/F"};

    // Queued before the stores are built, because show-environment is the first request made and
    // must receive this answer. Each later user_stores call asks again and needs its own.
    systemctl.push_output({0, shown, ""});
    ASSERT_EQ(run_schtasks(kCreate, *user_stores(places_from("a")), 14, 7).exit_code, 0);
    // The runtime folder is passed as an assignment ahead of the systemctl path, so the manager is
    // reached even from a shell that lacks the variable.
    EXPECT_EQ(systemctl.calls().front().request.arguments,
              (std::vector<std::string>{"XDG_RUNTIME_DIR=" + (dir.path() / "runtime").string(), "/usr/bin/systemctl",
                                        "--user", "show-environment"}));
    EXPECT_TRUE(std::filesystem::exists(manager_units / (base + ".timer")));
    EXPECT_FALSE(std::filesystem::exists(units("a")));

    // A copy an earlier run left in a folder a shell named goes with the task.
    std::filesystem::create_directories(units("b"));
    std::filesystem::copy(manager_units / (base + ".timer"), units("b"));
    systemctl.push_output({0, shown, ""});
    EXPECT_EQ(run_schtasks(remove, *user_stores(places_from("b")), 0, 0).exit_code, 0);
    for (const auto& folder : {manager_units, units("b")})
        EXPECT_FALSE(std::filesystem::exists(folder / (base + ".timer"))) << folder;
    // Only the presence of this call is checked, not its position. Deleting the file alone would
    // leave the loaded timer running.
    bool disabled = false;
    for (const auto& call : systemctl.calls())
        disabled |= call.request.arguments == std::vector<std::string>{"--user", "disable", "--now", base + ".timer"};
    EXPECT_TRUE(disabled) << "the manager stopped its loaded timer";

    struct Case {
        const char* name;
        bool has_systemctl;
        // No value means that nothing is queued, a ProcessOutput is a systemctl that ran and
        // failed, and an Error is one that could not be started. Only the last gets "systemctl: "
        // put before its message, as such an error does not name the program itself.
        std::optional<Result<platform::ProcessOutput>> answer;  // to show-environment
        const char* cause;
    } cases[] = {
        {"no_systemctl", false, std::nullopt, "systemctl was not found"},
        {"refused", true, Result<platform::ProcessOutput>(platform::ProcessOutput{1, "", "Failed to connect to bus: Connection refused\n"}),
         "Failed to connect to bus: Connection refused"},
        {"cannot_start", true, Result<platform::ProcessOutput>(Error("Permission denied (os error 13)")),
         "systemctl: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The manager cannot tell its folder in these cases, so the files are put in the default
        // one below the account's home, which has to be searched as well.
        std::filesystem::create_directories(account_units / "timers.target.wants");
        testing::write_file(account_units / (base + ".timer"), "[Timer]\n");
        testing::write_file(account_units / (base + ".service"), "[Service]\n");
        platform::RecordingProcessRunner unreachable;
        // The first star opens the optional, the second the Result.
        if (c.answer && c.answer->ok()) unreachable.push_output(**c.answer);
        else if (c.answer) unreachable.push_failure(c.answer->message());
        auto places = places_from("b");
        places.user.processes = &unreachable;
        if (!c.has_systemctl) places.user.systemctl.reset();
        auto refused = run_schtasks(remove, *user_stores(places), 0, 0);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.standard_error, "ERROR: The user's service manager runs but cannot be reached (" + std::string(c.cause) +
                                              "); a timer of the task it has loaded would keep running, so the task stays "
                                              "registered.\r\n");
        EXPECT_TRUE(std::filesystem::exists(account_units / (base + ".timer")));
        EXPECT_TRUE(std::filesystem::exists(account_units / (base + ".service")));
        // The delete above used up the queued answer, and the query builds its stores anew, so the
        // same failure is queued once more.
        if (c.answer && c.answer->ok()) unreachable.push_output(**c.answer);
        else if (c.answer) unreachable.push_failure(c.answer->message());
        // A query only needs the files, so an unreachable manager does not turn an existing task
        // into a missing one.
        EXPECT_EQ(run_schtasks(query, *user_stores(places), 0, 0).exit_code, 0) << "and is still found";
    }
    // With no manager at all nothing is loaded: the files are all there is, and they go.
    auto places = places_from("b");
    // Has to come after places_from, which writes this file each time, and before user_stores
    // looks for it.
    std::filesystem::remove(dir.path() / "runtime" / "systemd" / "private");
    platform::RecordingProcessRunner none;
    places.user.processes = &none;
    EXPECT_EQ(run_schtasks(remove, *user_stores(places), 0, 0).exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(account_units / (base + ".timer")));
    // The systemctl path is still set here; it is the missing manager that keeps it from being
    // called.
    EXPECT_TRUE(none.calls().empty());
}

// What cron does to a command before sh gets it: a '%' not escaped by a backslash ends the command
// (the rest is its input); an escaped one loses its backslash.
std::string as_cron_hands_it_to_sh(std::string_view command) {
    // The backslash is copied when it is met and overwritten if a '%' follows: '100'\%'' becomes
    // '100'%''. Before another character it stays, so the '\'' of an escaped apostrophe reaches sh
    // whole. After two backslashes the state is cleared, and a '%' that follows ends the command.
    std::string out;
    bool escaped = false;
    for (char c : command) {
        if (escaped) {
            if (c == '%') out.back() = '%';
            else out += c;
            escaped = false;
        } else if (c == '%') {
            break;
        } else {
            escaped = c == '\\';
            out += c;
        }
    }
    return out;
}

// Starts a real program and waits for its output. If it cannot be started the test is marked as
// failed and exit code -1 is returned, so the caller's comparison with 0 fails too instead of
// reading a missing result.
platform::ProcessOutput run(const std::string& program, std::vector<std::string> arguments) {
    auto output = platform::system_process_runner().run({program, std::move(arguments), std::nullopt});
    EXPECT_TRUE(output) << output.message();
    return output.ok() ? *output : platform::ProcessOutput{-1, "", ""};
}

// Every install path the agent accepts (anything but a double quote, CR and LF) must give a unit that
// systemd takes with the program it names, and a crontab line that runs the program through sh.
TEST(SchtasksInstallPaths, UnitsAndCrontabLinesStartTheProgramAtAnyPath) {
    // Each name holds something that one of the readers treats specially: '$' and '%' for systemd,
    // '%' for cron, and quotes, '$', backslash and semicolon for sh. The last one mixes them,
    // since escapes that work alone may spoil each other.
    const char* folders[] = {"Velko Helmdeck", "a$b", "$HOME", "it's", "back\\slash", "100%", "%h", "semi;colon",
                             "çatı", "all $'\\%;ç ${X} \\%"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        testing::TempDir dir;
        const auto install = dir.path() / folder;
        std::filesystem::create_directories(install);
        const auto agent = install / "velko-maintenance-agent";
        // The log lies outside the folder under test, so its path in the script does not carry the
        // odd characters.
        const auto log = dir.path() / "ran.log";
        // Stands in for the agent and appends its arguments to the log, one line per run, which
        // proves both that it was started and what it was given.
        testing::write_file(agent, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.string() + "'\n");
        std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
        const std::vector<std::string> create = {"/Create", "/TN", "Velko Helmdeck Maintenance-ab", "/TR",
                                                 "\"" + agent.string() + "\" --check-once", "/SC", "HOURLY", "/MO", "4",
                                                 "/RL", "LIMITED", "/IT", "/F"};

        // systemctl is only recorded, so no unit gets loaded; the files it leaves are what
        // systemd-analyze reads.
        platform::RecordingProcessRunner systemctl;
        const auto units = dir.path() / "units";
        auto systemd = systemd_user_store(units, "/usr/bin/systemctl", systemctl);
        ASSERT_EQ(run_schtasks(create, *systemd, 14, 7).exit_code, 0);
        const auto unit = (units / "schtasks-velko-helmdeck-maintenance-ab").string();
        // verify loads the unit as the manager would and checks that its program exists and runs.
        auto verified = run("/usr/bin/systemd-analyze", {"verify", "--man=no", unit + ".service", unit + ".timer"});
        EXPECT_EQ(verified.exit_code, 0) << verified.standard_error << testing::read_file(unit + ".service");
        // Standard error must be empty too, so that a complaint printed with exit code 0 does not
        // pass.
        EXPECT_EQ(verified.standard_error, "") << testing::read_file(unit + ".service");

        FakeCrontab crontab;
        auto cron = crontab_store("/usr/bin/crontab", dir.path() / "scratch", crontab);
        ASSERT_EQ(run_schtasks(create, *cron, 14, 7).exit_code, 0);
        // Skips the marker, which is the first line; what remains is the schedule, the command and
        // the newline that is cut off below.
        const std::string line = crontab.table->substr(crontab.table->find('\n') + 1);
        const std::string schedule = "7 2-23/4 * * * ";
        ASSERT_EQ(line.rfind(schedule, 0), 0u) << line;
        const std::string command = as_cron_hands_it_to_sh(line.substr(schedule.size(), line.size() - schedule.size() - 1));
        // With -n sh only parses the command, so a quoting mistake shows up apart from a program
        // that fails to start.
        EXPECT_EQ(run("/bin/sh", {"-n", "-c", command}).exit_code, 0) << command;
        auto ran = run("/bin/sh", {"-c", command});
        EXPECT_EQ(ran.exit_code, 0) << command << ran.standard_error;
        // Exactly one line means the program ran once, from the crontab command, and that checking
        // the unit did not start it.
        EXPECT_EQ(testing::read_file(log), "--check-once\n") << command;
    }
}

}  // namespace
}  // namespace velko::schtasks
