/*
 * Checks how the agent's scheduled task is named, registered, queried and removed. The name comes
 * from a hash of domain and user, so registering and removing under one account have to arrive at
 * the same name without storing it. Most tests put an empty schtasks.exe into a temporary system
 * folder and compare the arguments that a recording runner was given. The last fixture starts the
 * built agent itself, with shell scripts in place of the system's helpers, and looks at the unit
 * files that are left behind.
 */
#include "scheduled_task.h"

#include "core/hex.h"
#include "core/sha256.h"
#include "support/platform_fakes.h"
#include "support/file_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velko::agent {
namespace {

// Builds the name independently of the code under test: the first six bytes of the SHA-256 digest,
// written as twelve lower-case hex digits after a fixed prefix.
std::string expected_name(std::string_view hashed) {
    const auto digest = sha256(hashed);
    return "Velko Helmdeck Maintenance-" + hex_lower(std::span<const std::uint8_t>(digest.data(), 6));
}

TEST(ScheduledTaskName, HashesTheLowerCasedTrimmedDomainAndUser) {
    // hashed is the exact text that goes into the hash, with one backslash between domain and
    // user. A missing variable is replaced by "local" or "user", while one that is set but empty
    // stays empty. Bytes that are not valid UTF-8 count as missing. Trimming also removes the
    // no-break space, and lower-casing turns the dotted capital İ into i plus a combining dot,
    // whatever the locale.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> variables;
        const char* hashed;
    } cases[] = {
        {"both_absent", {}, "local\\user"},
        {"case_and_spaces", {{"USERDOMAIN", "  WORKGROUP "}, {"USERNAME", "\tAyşe\u00a0"}}, "workgroup\\ayşe"},
        {"empty_is_kept", {{"USERDOMAIN", ""}, {"USERNAME", ""}}, "\\"},
        {"not_unicode_is_default", {{"USERDOMAIN", "\xff"}, {"USERNAME", "\xc3"}}, "local\\user"},
        {"dotted_capital_i", {{"USERDOMAIN", "D"}, {"USERNAME", "İSMAİL"}}, "d\\i\u0307smai\u0307l"},
        // Linux has no USERNAME: the layer's user name stands in for it.
        {"linux_user", {{"USER", "Kerem"}}, "local\\kerem"},
        {"username_first", {{"USERNAME", "a"}, {"USER", "b"}}, "local\\a"},
    };
    for (const auto& c : cases) {
        // A new environment for each row, so variables from the row before do not leak in.
        platform::FakeEnvironment environment;
        for (const auto& [name, value] : c.variables) environment.set(name, value);
        EXPECT_EQ(scheduled_task_name(environment), expected_name(c.hashed)) << c.name;
    }
    // The prefix has 27 characters and the hash part 12, which makes 39.
    EXPECT_EQ(expected_name("x").size(), 39u);
}

TEST(TaskSchedulerResult, ShowsTheToolsErrorOnOneLineCutTo300Characters) {
    // Exit code 0 is success even with text on the error stream. Each line-break character becomes
    // one space, so \r\n leaves two at the end of the message. A byte that is not valid UTF-8
    // becomes the replacement character, and the code is printed as a signed number.
    struct Case {
        std::int32_t exit;
        std::string standard_error;
        const char* message;  // nullptr: success
    } cases[] = {
        {0, "ignored", nullptr},
        {1, "ERROR: Access is denied.\r\n", "Windows Task Scheduler kayıt işlemi başarısız (exit 1): ERROR: Access is denied.  "},
        {-2147024891, "a\nb\xff", "Windows Task Scheduler kayıt işlemi başarısız (exit -2147024891): a b\uFFFD"},
        {1, "", "Windows Task Scheduler kayıt işlemi başarısız (exit 1): "},
    };
    for (const auto& c : cases) {
        auto result = check_task_scheduler_result("kayıt işlemi", TaskSchedulerOutput{c.exit, "out", c.standard_error});
        if (!c.message) {
            EXPECT_TRUE(result);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.message(), c.message);
    }

    // 300 scalar values, not bytes: 299 ASCII letters and then ş fit, what follows does not.
    auto long_error = check_task_scheduler_result("kaldırma işlemi", TaskSchedulerOutput{1, "", std::string(299, 'x') + "şşş"});
    ASSERT_FALSE(long_error);
    EXPECT_EQ(long_error.message(), "Windows Task Scheduler kaldırma işlemi başarısız (exit 1): " + std::string(299, 'x') + "ş");
}

// The program path and its canonical form are plain members here, so a test can give paths that
// need not exist on the machine.
class ScheduledTask : public ::testing::Test {
protected:
    ScheduledTask() {
        std::filesystem::create_directories(system_root.path() / "System32");
        // An empty file is enough, since the tool is only looked for on disk. The recording runner
        // does not start it.
        testing::write_file(tool(), "");
        environment.set("SystemRoot", system_root.path().string());
        environment.set("USERNAME", "kerem");
        context.environment = &environment;
        context.processes = &runner;
        // The path is read when the lambda is called, so a change made later in a test still takes
        // effect.
        context.own_program_path = [this]() -> Result<std::filesystem::path> { return own_path; };
        context.canonical_path = [this](const std::filesystem::path& path) -> Result<std::filesystem::path> {
            // Makes sure that the code resolves its own program path and not some other one.
            // EXPECT is used because ASSERT cannot stand in a function that returns a value.
            EXPECT_EQ(path, own_path);
            if (canonical_failure) return Error(*canonical_failure);
            return canonical;
        };
    }

    std::filesystem::path tool() const { return system_root.path() / "System32" / "schtasks.exe"; }
    // Checks along the way that each recorded call ran the tool from the system folder and was not
    // started detached, then returns the arguments for comparison.
    std::vector<std::vector<std::string>> arguments_of_calls() const {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : runner.calls()) {
            EXPECT_EQ(call.request.program, tool());
            EXPECT_FALSE(call.detached);
            calls.push_back(call.request.arguments);
        }
        return calls;
    }

    testing::TempDir system_root;
    platform::FakeEnvironment environment;
    platform::RecordingProcessRunner runner;
    ScheduledTaskContext context;
    // Differs from the canonical path on purpose, so a test can see which of the two ends up in
    // the task.
    std::filesystem::path own_path = "/opt/velko/bin/../bin/velko-maintenance-agent";
    // The space shows that the path gets quoted, and the capitals show that the check of the
    // program name ignores case.
    std::filesystem::path canonical = "/opt/Velko Helmdeck/bin/Velko-Maintenance-Agent";
    std::optional<std::string> canonical_failure;
    // USERDOMAIN is not set in this fixture, so the domain part falls back to "local".
    const std::string name = expected_name("local\\kerem");
};

// The program path is quoted inside the /TR value because it contains a space; without the quotes
// the scheduler would take the part before the space as the program. HOURLY with /MO 4 means every
// four hours, and /F replaces an existing task of that name without asking. The query that follows
// confirms that the task is there.
TEST_F(ScheduledTask, RegistersTheCanonicalProgramEveryFourHoursAndQueriesIt) {
    auto registered = register_scheduled_task(context);
    ASSERT_TRUE(registered) << registered.message();
    EXPECT_EQ(*registered, name);
    EXPECT_EQ(arguments_of_calls(),
              (std::vector<std::vector<std::string>>{
                  {"/Create", "/TN", name, "/TR", "\"/opt/Velko Helmdeck/bin/Velko-Maintenance-Agent\" --check-once", "/SC",
                   "HOURLY", "/MO", "4", "/RL", "LIMITED", "/IT", "/F"},
                  {"/Query", "/TN", name}}));
}

TEST_F(ScheduledTask, RegistrationRefusesAnyOtherProgramBeforeTheToolRuns) {
    // The name must match as a whole, so a "-copy" or ".exe.bak" ending is refused. A trailing
    // slash leaves no file name at all. A quote inside the path would end the quoted program in
    // the /TR value early, and a path that is not valid Unicode cannot be handed over as UTF-16.
    struct Case {
        std::filesystem::path canonical;
        std::optional<std::string> failure;
        const char* message;
    } cases[] = {
        {"/opt/velko/bin/velko-maintenance-agent-copy", {}, "yalnız kurulu Velko bakım ajanı zamanlanabilir"},
        {"/opt/velko/bin/velko-maintenance-agent.exe.bak", {}, "yalnız kurulu Velko bakım ajanı zamanlanabilir"},
        {"bin/velko-maintenance-agent", {}, "bakım ajanı görev yolu mutlak olmalı"},
        {"/opt/velko/bin/", {}, "bakım ajanı görev dosya adı geçersiz"},
        {"/opt/\xff/velko-maintenance-agent", {}, "bakım ajanı görev yolu UTF-16'ya çevrilemiyor"},
        {"/opt/a\"b/velko-maintenance-agent", {}, "bakım ajanı görev yolu güvenli değil"},
        {"/opt/a\nb/velko-maintenance-agent", {}, "bakım ajanı görev yolu güvenli değil"},
        {"/x", "No such file or directory (os error 2)", "bakım ajanı yolu doğrulanamadı: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        canonical = c.canonical;
        canonical_failure = c.failure;
        auto registered = register_scheduled_task(context);
        ASSERT_FALSE(registered) << c.message;
        EXPECT_EQ(registered.message(), c.message);
    }
    // Looked at after the loop, since the runner is shared: one call in one of the rows would show
    // here.
    EXPECT_TRUE(runner.calls().empty());
}

TEST_F(ScheduledTask, ToolFailuresNameTheOperation) {
    // Pushed answers are used up in call order. This one goes to /Create, and the single recorded
    // call shows that no query follows a failed creation.
    runner.push_output({1, "", "ERROR: Access is denied.\r\n"});
    auto created = register_scheduled_task(context);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.message(), "Windows Task Scheduler kayıt işlemi başarısız (exit 1): ERROR: Access is denied.  ");
    EXPECT_EQ(runner.calls().size(), 1u);

    // Creation succeeds and the query fails, so the text names the verification and not the
    // registration.
    runner.push_output({0, "", ""});
    runner.push_output({1, "", "ERROR: The system cannot find the file specified."});
    auto queried = register_scheduled_task(context);
    ASSERT_FALSE(queried);
    EXPECT_EQ(queried.message(),
              "Windows Task Scheduler kayıt doğrulaması başarısız (exit 1): ERROR: The system cannot find the file specified.");

    // The tool could not be started at all, so there is no exit code and the message has another
    // form.
    runner.push_failure("Permission denied (os error 13)");
    auto started = register_scheduled_task(context);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.message(), "Windows Task Scheduler çalıştırılamadı: Permission denied (os error 13)");
}

TEST_F(ScheduledTask, TheToolIsLookedForInTheSystemFolderOnly) {
    // SystemRoot names a folder without the tool: WINDIR is not tried.
    platform::FakeEnvironment other = environment;
    testing::TempDir empty;
    other.set("SystemRoot", empty.path().string());
    other.set("WINDIR", system_root.path().string());
    // The context keeps a pointer, so changes made to this environment further down reach it
    // without setting it again.
    context.environment = &other;
    auto removed = remove_scheduled_task(context);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.message(), "Windows Task Scheduler aracı bulunamadı");

    // An empty SystemRoot is used as it is (the tool is then looked for relative to the working
    // folder): WINDIR, which has the tool, is not tried either.
    other.set("SystemRoot", "");
    auto relative = remove_scheduled_task(context);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.message(), "Windows Task Scheduler aracı bulunamadı");
    // The two removals so far failed while looking for the tool, before anything was run.
    EXPECT_TRUE(runner.calls().empty());

    // A folder in place of the program counts as missing.
    other.set("SystemRoot", system_root.path().string());
    std::filesystem::remove(tool());
    std::filesystem::create_directory(tool());
    auto registered = register_scheduled_task(context);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.message(), "Windows Task Scheduler aracı bulunamadı");

    // Without SystemRoot and WINDIR the install's own folder of stand-in tools is the system folder.
    other.unset("SystemRoot");
    other.unset("WINDIR");
    other.set_install_tools_folder(empty.path());
    std::filesystem::create_directories(empty.path() / "System32");
    testing::write_file(empty.path() / "System32" / "schtasks.exe", "");
    ASSERT_TRUE(register_scheduled_task(context));
    // The last recorded call is the query of the registration, and it too used the tool from the
    // install's folder.
    EXPECT_EQ(runner.calls().back().request.program, empty.path() / "System32" / "schtasks.exe");
}

TEST_F(ScheduledTask, RemovalEndsAndDeletesAnExistingTask) {
    // A removal asks first, then ends the running task and then deletes it. A query that fails
    // with code 1 and the not-found text means that there is nothing to remove, which is success
    // after one call. Text and code must both match. A failure to end is passed over, since the
    // task may simply not be running, but a failure to delete is an error.
    struct Case {
        const char* name;
        std::vector<Result<platform::ProcessOutput>> outputs;  // answers in call order
        std::size_t calls;
        const char* message;  // nullptr: success
    } cases[] = {
        {"absent_task_is_success",
         {platform::ProcessOutput{1, "", "ERROR: The system cannot find the file specified.\r\n"}}, 1, nullptr},
        // Any other failed query may hide a task that still runs every four hours.
        {"no_scheduler_service_is_an_error",
         {platform::ProcessOutput{1, "", "ERROR: The Task Scheduler service is not available.\r\n"}}, 1,
         "Windows Task Scheduler kaldırma işlemi başarısız (exit 1): ERROR: The Task Scheduler service is not available.  "},
        {"unreadable_crontab_is_an_error", {platform::ProcessOutput{1, "", "ERROR: crontab: Permission denied\r\n"}}, 1,
         "Windows Task Scheduler kaldırma işlemi başarısız (exit 1): ERROR: crontab: Permission denied  "},
        {"not_found_text_with_another_code_is_an_error",
         {platform::ProcessOutput{2, "", "ERROR: The system cannot find the file specified."}}, 1,
         "Windows Task Scheduler kaldırma işlemi başarısız (exit 2): ERROR: The system cannot find the file specified."},
        {"end_failure_is_ignored",
         {platform::ProcessOutput{0, "", ""}, platform::ProcessOutput{1, "", "ERROR: not running"}, platform::ProcessOutput{0, "", ""}},
         3, nullptr},
        {"end_run_error_is_ignored",
         {platform::ProcessOutput{0, "", ""}, Error("Interrupted system call (os error 4)"), platform::ProcessOutput{0, "", ""}},
         3, nullptr},
        {"delete_failure",
         {platform::ProcessOutput{0, "", ""}, platform::ProcessOutput{0, "", ""}, platform::ProcessOutput{5, "", "ERROR: denied\n"}},
         3, "Windows Task Scheduler kaldırma işlemi başarısız (exit 5): ERROR: denied "},
        {"query_run_error", {Error("Exec format error (os error 8)")}, 1,
         "Windows Task Scheduler çalıştırılamadı: Exec format error (os error 8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A runner of its own for each row, so the number of calls and the queue of answers start
        // from nothing.
        platform::RecordingProcessRunner fresh;
        context.processes = &fresh;
        for (const auto& output : c.outputs) {
            if (output.ok()) fresh.push_output(*output);
            else fresh.push_failure(output.message());
        }
        auto removed = remove_scheduled_task(context);
        // Has to be an ASSERT: the lines below index into the calls, which must not happen if
        // there are fewer than expected.
        ASSERT_EQ(fresh.calls().size(), c.calls);
        if (c.message) {
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.message(), c.message);
        } else {
            ASSERT_TRUE(removed) << removed.message();
            EXPECT_EQ(*removed, name);
        }
        if (c.calls == 3) {
            // The order matters: the task is ended while it still exists, then deleted by the same
            // name that was queried.
            EXPECT_EQ(fresh.calls()[1].request.arguments, (std::vector<std::string>{"/End", "/TN", name}));
            EXPECT_EQ(fresh.calls()[2].request.arguments, (std::vector<std::string>{"/Delete", "/TN", name, "/F"}));
        }
        EXPECT_EQ(fresh.calls()[0].request.arguments, (std::vector<std::string>{"/Query", "/TN", name}));
    }
}

// The built agent and the stand-in tool beside it, run from shells whose configuration folder differs,
// with a user manager of the test's own (its socket in the test's runtime folder, a systemctl that
// logs and answers show-environment): it was started with the user's home and no configuration
// folder of its own.
class ScheduledTaskFromAnyShell : public ::testing::Test {
protected:
    // The members below are set up before this body runs, so the environment already points into
    // the temporary folder when the scripts are written there.
    ScheduledTaskFromAnyShell() {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(dir.path() / "runtime" / "systemd");
        testing::write_file(dir.path() / "runtime" / "systemd" / "private", "");
        std::filesystem::permissions(dir.path() / "runtime", std::filesystem::perms::owner_all);
        install("systemctl", manager());
        // Answers as crontab does for a user who has no table: a message on the error stream and
        // exit code 1.
        install("crontab", "echo 'no crontab for kerem' >&2\nexit 1\n");
    }

    // The script appends its arguments to the log, so a test can see what was asked of the
    // manager. The calls have the form "--user <command>", which is why the second argument is
    // compared. The answer contains HOME but no XDG_CONFIG_HOME, so the unit folder has to be
    // derived from the home folder.
    std::string manager() const {
        return "echo \"$*\" >> '" + log().string() + "'\nif [ \"$2\" = show-environment ]; then echo 'HOME=" +
               (dir.path() / "home").string() + "'; echo LANG=C.UTF-8; fi\n";
    }
    // Replaces a script of the same name, which lets a test swap a helper between two runs. The
    // mode is needed because a newly written file is not executable.
    void install(const std::string& name, const std::string& script) {
        testing::write_file(bin() / name, "#!/bin/sh\n" + script);
        ::chmod((bin() / name).c_str(), 0755);
    }
    // Starts the built agent with its own XDG_CONFIG_HOME, which stands for a different shell. The
    // variable is put back when the function returns. If the program cannot be started, the result
    // has exit code -1, which no test takes for success.
    platform::ProcessOutput run(const std::string& config, const char* mode) {
        testing::ScopedVariable variable{"XDG_CONFIG_HOME", (dir.path() / config).string()};
        auto output = platform::system_process_runner().run({VELKO_AGENT_PROGRAM, {mode}, std::nullopt});
        EXPECT_TRUE(output) << output.message();
        return output.ok() ? *output : platform::ProcessOutput{-1, "", ""};
    }
    // Collects names at any depth, folders included. A folder that does not exist gives an empty
    // list, because the error code keeps the iterator from throwing.
    static std::vector<std::string> units_in(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
            names.push_back(entry.path().filename().string());
        return names;
    }
    std::filesystem::path bin() const { return dir.path() / "bin"; }
    std::filesystem::path log() const { return dir.path() / "systemctl.log"; }
    // Where a manager started with this home and no configuration folder of its own reads the
    // user's units.
    std::filesystem::path manager_units() const { return dir.path() / "home" / ".config" / "systemd" / "user"; }

    // Must stay the first member: the variables below are initialised with paths inside it, and it
    // is removed only after they have been restored.
    testing::TempDir dir;
    // The tool's helpers are found in the test's folder only: /bin/sh runs them by its full path.
    testing::ScopedVariable path{"PATH", bin().string()};
    testing::ScopedVariable runtime{"XDG_RUNTIME_DIR", (dir.path() / "runtime").string()};
    testing::ScopedVariable home{"HOME", (dir.path() / "home").string()};
    testing::ScopedVariable system_root{"SystemRoot", std::nullopt};
    testing::ScopedVariable windir{"WINDIR", std::nullopt};
    // Fixes the user part of the task name, so that registering and removing agree on it.
    testing::ScopedVariable user{"USERNAME", "kerem"};
};

TEST_F(ScheduledTaskFromAnyShell, RemovalFindsTheTaskARegisterFromAnotherShellWrote) {
    auto registered = run("a", "--register-task");
    ASSERT_EQ(registered.exit_code, 0) << registered.standard_error;
    EXPECT_FALSE(units_in(manager_units()).empty()) << "the units are where the manager reads them";
    // The shell's own configuration folder stays empty, since the manager does not look there.
    EXPECT_TRUE(units_in(dir.path() / "a").empty());

    // A different XDG_CONFIG_HOME from the one used to register. If the units were looked for in
    // it, none would be found and the task would live on.
    auto removed = run("b", "--remove-task");
    EXPECT_EQ(removed.exit_code, 0) << removed.standard_error;
    // Looks at the start of the output only, so what follows the status is left open.
    EXPECT_EQ(removed.standard_output.rfind(R"({"status":"scheduled-task-removed-or-absent")", 0), 0u);
    for (const auto& folder : {dir.path() / "a", dir.path() / "b", manager_units()})
        EXPECT_TRUE(units_in(folder).empty()) << folder;
    EXPECT_NE(testing::read_file(log()).find("--user disable --now schtasks-"), std::string::npos)
        << "the manager stopped the loaded timer:\n" << testing::read_file(log());
}

// The manager runs, so its timer may be loaded, but this shell cannot ask it: removal must not delete
// the files and say removed while that timer goes on starting the agent.
TEST_F(ScheduledTaskFromAnyShell, RemovalWhereTheManagerCannotBeAskedSaysTheTaskStays) {
    // Both rows have a running manager that gives no answer, once because the tool is missing and
    // once because it fails. The cause has to appear in the message.
    struct Case {
        const char* name;
        std::optional<std::string> systemctl;  // none: not in PATH
        const char* cause;
    } cases[] = {
        {"no_systemctl", std::nullopt, "systemctl was not found"},
        {"not_answering", "echo 'Failed to connect to bus: Connection refused' >&2\nexit 1\n",
         "Failed to connect to bus: Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the working script back, since the row before removed or replaced it. The task of
        // that row is still registered, so registering here writes over it.
        install("systemctl", manager());
        auto registered = run("a", "--register-task");
        ASSERT_EQ(registered.exit_code, 0) << registered.standard_error;
        // Taken before the removal, to be compared with what is there after it has been refused.
        const auto units = units_in(manager_units());

        // PATH contains only the test's folder, so no systemctl of the machine can step in once
        // this one is gone.
        std::filesystem::remove(bin() / "systemctl");
        if (c.systemctl) install("systemctl", *c.systemctl);
        auto removed = run("b", "--remove-task");
        EXPECT_EQ(removed.exit_code, 1);
        EXPECT_EQ(removed.standard_output, "");
        // The two spaces before the line break come from the tool's own line ending, turned into
        // spaces as in the tests above.
        EXPECT_EQ(removed.standard_error,
                  "Velko Maintenance Agent: Windows Task Scheduler kaldırma işlemi başarısız (exit 1): ERROR: The user's "
                  "service manager runs but cannot be reached (" + std::string(c.cause) +
                      "); a timer of the task it has loaded would keep running, so the task stays registered.  \n");
        EXPECT_EQ(units_in(manager_units()), units) << "the task is whole";
    }
}

}  // namespace
}  // namespace velko::agent
