/*
 * Tests the agent with its real parts joined, at two depths. AgentProgram runs a cycle inside the
 * test process, with the network led to a local maker service and the clock, random source and
 * mutexes faked, then compares the report with the state left on disk. AgentBinary starts the
 * built program as a child process and steers it through environment variables: PATH leads to
 * shell scripts that stand in for systemctl and crontab, and the folders it is given lie in a
 * temporary directory. The scripts leave a log and a table behind, from which the tests read what
 * the program asked for.
 */
#include "agent_program.h"
#include "schtasks_tool.h"

#include "support/platform_fakes.h"
#include "support/recording_toast.h"
#include "services/preferences.h"
#include "support/file_helpers.h"
#include "support/maker_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velko::agent {
namespace {

// The address the release check requests; a test sets the service's reply for it before running a
// cycle.
constexpr const char* kReleasePath = "/wp-json/velko-releases/v1/app/latest";

// The real steps of a cycle against the local maker service, in a temporary maintenance folder.
class AgentProgram : public ::testing::Test {
protected:
    AgentProgram() {
        // Has to come first, as it replaces the whole struct; the lines after it redirect single
        // fields to the local service and the fakes.
        context.app_update = maintenance::AppUpdateContext::for_this_build();
        context.app_update.network = service.network();
        context.app_update.maker_host = testing::MakerService::kDomain;
        context.app_update.platform = {&environment, &random, &clock, &mutexes};
        context.app_update.request_timeout = std::chrono::seconds(20);
        context.notifications.network = service.network();
        context.notifications.site = services::MakerSite::for_host(testing::MakerService::kDomain);
        context.notifications.clock = &clock;
        context.notifications.toasts.system = &toasts;
        context.analytics.network = service.network();
        context.analytics.site = services::MakerSite::for_host(testing::MakerService::kDomain);
        context.analytics.clock = &clock;
    }

    // True means switched off. The notification switches keep their defaults when `notifications`
    // is false, whereas analytics is set either way. A failed assertion leaves only this helper,
    // not the calling test.
    void switch_off(bool notifications, bool analytics) {
        auto preferences = services::maintenance_preferences_default();
        if (notifications)
            preferences.updateNotifications = preferences.errorNotifications = preferences.campaignNotifications =
                preferences.surveyNotifications = false;
        preferences.productAnalytics = !analytics;
        // Saved in the folder that cycle() passes on, since that is where the cycle looks for its
        // preferences.
        ASSERT_TRUE(services::maintenance_preferences_save(folder().string(), preferences));
    }

    // Builds the operations from `context` on each call, so a test may change the context before
    // it runs a cycle.
    Result<json::Value> cycle() {
        return agent_operations(context).run_cycle(folder(), parse_semver("1.2.25").value());
    }
    std::filesystem::path folder() const { return dir.path() / "maintenance"; }

    testing::MakerService service;
    testing::TempDir dir;
    platform::FakeEnvironment environment;
    platform::FakeRandom random{9};
    platform::FakeClock clock;
    platform::FakeNamedMutexes mutexes;
    RecordingToastSystem toasts;
    AgentProgramContext context;
};

TEST_F(AgentProgram, ACycleOfTheRealStepsRecordsItsOutcome) {
    switch_off(true, true);
    testing::Reply no_release;
    // 204 means no content: the service has no release to offer, which the cycle reports as
    // "up-to-date" with a null version.
    no_release.status = 204;
    service.on(kReleasePath, no_release);

    auto report = cycle();
    ASSERT_TRUE(report) << report.message();
    // The whole text is compared, so the order of the keys and the error fields that stay null on
    // success are part of what is pinned.
    EXPECT_EQ(json::to_compact(*report),
              R"({"status":"ok","appUpdate":{"checked":true,"updateStaged":false,"version":null,"status":"up-to-date"},)"
              R"("appUpdateError":null,"notifications":{"checked":false,"shown":[],"status":"notifications-disabled"},)"
              R"("notificationError":null,"analytics":{"enabled":false,"queued":0,"sent":0,"status":"disabled-cleared-0","discarded":0},)"
              R"("analyticsError":null})");
    auto state = maintenance::load_maintenance_state(folder(), context.app_update.platform);
    ASSERT_TRUE(state) << state.message();
    EXPECT_EQ(state->lastResult, "up-to-date");
    EXPECT_EQ(state->lastNotificationResult, "notifications-disabled");
    // The time is recorded even though notifications are disabled and nothing was fetched.
    EXPECT_EQ(state->lastNotificationCheckUnix, maintenance::unix_now(clock));
    // The agent's mutex must be released when the cycle ends, or the next one would find it taken.
    EXPECT_FALSE(mutexes.held(maintenance::kAgentMutexName));
}

TEST_F(AgentProgram, AFailedReleaseCheckIsPartOfThePartialReport) {
    switch_off(true, true);
    service.on(kReleasePath, testing::Reply::text("busy", 503));
    auto report = cycle();
    // A 503 from the service does not fail the cycle itself. The report still arrives, with a null
    // appUpdate and the reason in appUpdateError.
    ASSERT_TRUE(report) << report.message();
    EXPECT_EQ(report->find("status")->as_string(), "partial-success");
    EXPECT_TRUE(report->find("appUpdate")->is_null());
    EXPECT_FALSE(report->find("appUpdateError")->as_string().empty());
    // The failure is also saved, so a later --status can show it.
    EXPECT_EQ(maintenance::load_maintenance_state(folder(), context.app_update.platform)->lastResult, "app-check-failed");
}

// ---------------------------------------------------------------------------------------------
// The built program, with the stand-in scheduler tool it finds beside itself

class AgentBinary : public ::testing::Test {
protected:
    AgentBinary() {
        std::filesystem::create_directories(dir.path() / "bin");
        std::filesystem::create_directories(dir.path() / "runtime" / "systemd");
        // This file is how the program sees that a user systemd is running; the tests that need
        // none delete it.
        testing::write_file(dir.path() / "runtime" / "systemd" / "private", "");
        // The XDG base directory specification demands that the runtime directory be accessible to
        // its owner alone.
        std::filesystem::permissions(dir.path() / "runtime", std::filesystem::perms::owner_all);
        // systemctl that logs its arguments and succeeds, of a manager reading units from the test's folder.
        const auto systemctl = dir.path() / "bin" / "systemctl";
        // Each call adds its arguments to the log as one line. For anything but show-environment
        // the `if` is not taken, and the shell then ends with status 0, so the command counts as
        // successful.
        testing::write_file(systemctl, "#!/bin/sh\necho \"$*\" >> '" + log().string() + "'\n" + manager_environment());
        ::chmod(systemctl.c_str(), 0755);
        // A crontab of the test's own, empty, so the user's is never read.
        const auto crontab = dir.path() / "bin" / "crontab";
        // With -l it prints the table or, when there is none, complains and exits 1 as the real
        // tool does. Otherwise it takes its first argument as a file and makes that the new table.
        testing::write_file(crontab, "#!/bin/sh\nT='" + (dir.path() / "crontab.table").string() +
                                         "'\nif [ \"$1\" = -l ]; then [ -f \"$T\" ] && exec cat \"$T\"; "
                                         "echo 'no crontab for kerem' >&2; exit 1; fi\ncat \"$1\" > \"$T\"\n");
        ::chmod(crontab.c_str(), 0755);
    }

    // Separates a program that could not be started from one that failed: a non-zero exit is still
    // an output. When starting fails, the code -1 matches neither the 0 nor the 1 the tests
    // expect, so they fail too instead of reading a missing result.
    platform::ProcessOutput run(std::vector<std::string> arguments) {
        auto output = platform::system_process_runner().run({VELKO_AGENT_PROGRAM, std::move(arguments), std::nullopt});
        EXPECT_TRUE(output) << output.message();
        return output.ok() ? *output : platform::ProcessOutput{-1, "", ""};
    }
    std::filesystem::path log() const { return dir.path() / "systemctl.log"; }
    // Names the same folder as the `config` variable below, so the manager and the program agree
    // on where units live.
    std::string manager_environment() const {
        return "if [ \"$2\" = show-environment ]; then echo 'XDG_CONFIG_HOME=" + (dir.path() / "config").string() + "'; fi\n";
    }

    // Must stay the first member: the variables below build their values from it, and members are
    // initialised in the order they are declared.
    testing::TempDir dir;
    testing::ScopedVariable path{"PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin"};
    testing::ScopedVariable runtime{"XDG_RUNTIME_DIR", (dir.path() / "runtime").string()};
    testing::ScopedVariable config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    testing::ScopedVariable system_root{"SystemRoot", std::nullopt};
    testing::ScopedVariable windir{"WINDIR", std::nullopt};
    // Domain and user go into the task's name. The tests repeat both values in a FakeEnvironment
    // to work out the name the child process will use.
    testing::ScopedVariable domain{"USERDOMAIN", "WORKGROUP"};
    testing::ScopedVariable user{"USERNAME", "kerem"};
    // The default state folder would be made below this one, so the tests can check that it was
    // not.
    testing::ScopedVariable local{"LOCALAPPDATA", dir.path().string()};
};

TEST_F(AgentBinary, RegistersAndRemovesItsTaskThroughTheStandInTool) {
    platform::FakeEnvironment names{{"USERDOMAIN", "WORKGROUP"}, {"USERNAME", "kerem"}};
    const std::string name = scheduled_task_name(names);

    // The folder given here does not reach the task: the unit checked below starts the program
    // with --check-once alone.
    auto registered = run({"--register-task", "--state-dir", "ignored"});
    EXPECT_EQ(registered.exit_code, 0) << registered.standard_error;
    EXPECT_EQ(registered.standard_output, R"({"status":"scheduled-task-registered","taskName":")" + name + "\"}\n");
    const auto unit = dir.path() / "config" / "systemd" / "user" / (schtasks::unit_base_name(name) + ".service");
    // The unit holds the resolved path, so the expectation has to resolve links in the program's
    // path as well.
    const auto canonical = std::filesystem::canonical(VELKO_AGENT_PROGRAM).string();
    EXPECT_NE(testing::read_file(unit).find("ExecStart=\"" + canonical + "\" \"--check-once\"\n"), std::string::npos);

    // Registering over an existing task succeeds.
    auto again = run({"--register-task"});
    EXPECT_EQ(again.exit_code, 0) << again.standard_error;

    auto removed = run({"--remove-task"});
    EXPECT_EQ(removed.exit_code, 0) << removed.standard_error;
    EXPECT_EQ(removed.standard_output, R"({"status":"scheduled-task-removed-or-absent","taskName":")" + name + "\"}\n");
    EXPECT_FALSE(std::filesystem::exists(unit));
    // Removing a task that is already gone is a success too, so an uninstall can be repeated.
    auto absent = run({"--remove-task"});
    EXPECT_EQ(absent.exit_code, 0) << absent.standard_error;
    // Neither registering nor removing may create the default state folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Velko Sim Racing"));
}

// Registered while the user's manager ran, removed from a shell where none runs (cron, ssh, an
// uninstall script after log-out): the timer must not stay behind to start the agent again.
TEST_F(AgentBinary, ATimerRegisteredWithAManagerIsRemovedWithoutOne) {
    platform::FakeEnvironment names{{"USERDOMAIN", "WORKGROUP"}, {"USERNAME", "kerem"}};
    const auto units = dir.path() / "config" / "systemd" / "user";
    const std::string base = schtasks::unit_base_name(scheduled_task_name(names));
    // systemctl that also leaves the link enabling makes.
    testing::write_file(dir.path() / "bin" / "systemctl",
                        "#!/bin/sh\necho \"$*\" >> '" + log().string() + "'\nif [ \"$2\" = enable ]; then mkdir -p '" +
                            (units / "timers.target.wants").string() + "' && ln -sf \"../$3\" '" +
                            (units / "timers.target.wants").string() + "/'\"$3\"; fi\n" + manager_environment());
    auto registered = run({"--register-task"});
    ASSERT_EQ(registered.exit_code, 0) << registered.standard_error;
    // Makes sure the link is there first; otherwise its absence at the end would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(units / "timers.target.wants" / (base + ".timer")));
    const std::string asked = testing::read_file(log());

    // From here on the program sees no running manager, although the systemctl script is still on
    // PATH and would log any call.
    std::filesystem::remove(dir.path() / "runtime" / "systemd" / "private");
    auto removed = run({"--remove-task"});
    EXPECT_EQ(removed.exit_code, 0) << removed.standard_error;
    EXPECT_EQ(removed.standard_output.rfind(R"({"status":"scheduled-task-removed-or-absent")", 0), 0u);
    // The link in timers.target.wants points at the timer. Once the timer is gone, a plain
    // exists() follows the link and answers false even if the link was left behind; symlink_status
    // looks at the link itself.
    for (const auto& file : {units / (base + ".timer"), units / (base + ".service"),
                             units / "timers.target.wants" / (base + ".timer")})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file))) << file;
    EXPECT_EQ(testing::read_file(log()), asked) << "no manager was asked";
}

TEST_F(AgentBinary, WithoutAUserSystemdTheTaskIsACrontabEntry) {
    // Deleted before registering, so the crontab is chosen from the start and no unit is involved.
    std::filesystem::remove(dir.path() / "runtime" / "systemd" / "private");
    const auto table = dir.path() / "crontab.table";
    const auto crontab = dir.path() / "bin" / "crontab";

    auto registered = run({"--register-task"});
    EXPECT_EQ(registered.exit_code, 0) << registered.standard_error;
    const std::string entry = testing::read_file(table);
    // The entry opens with a comment line carrying the task's name, which marks it among other
    // entries of the table.
    EXPECT_EQ(entry.rfind("# schtasks: Velko Helmdeck Maintenance-", 0), 0u) << entry;
    // The three stars are day of month, month and weekday, so the task runs on every day; the
    // minute and hour before them are left unchecked.
    EXPECT_NE(entry.find(" * * * '" + std::filesystem::canonical(VELKO_AGENT_PROGRAM).string() + "' '--check-once'\n"),
              std::string::npos)
        << entry;

    auto removed = run({"--remove-task"});
    EXPECT_EQ(removed.exit_code, 0) << removed.standard_error;
    // The entry was all the table held, so removal must leave it empty, with the comment line gone
    // as well.
    EXPECT_EQ(testing::read_file(table), "");
    EXPECT_FALSE(std::filesystem::exists(log()));  // systemctl was never asked

    // A crontab that cannot be read may hold the task: removal is then an error, not "absent".
    testing::write_file(crontab, "#!/bin/sh\necho 'crontab: cannot open your crontab' >&2\nexit 1\n");
    // This script and the fixture's crontab without a table both exit 1; only their text on
    // standard error differs.
    auto unreadable = run({"--remove-task"});
    EXPECT_EQ(unreadable.exit_code, 1);
    EXPECT_EQ(unreadable.standard_output, "");
    EXPECT_EQ(unreadable.standard_error, "Velko Maintenance Agent: Windows Task Scheduler kaldırma işlemi başarısız "
                                         "(exit 1): ERROR: crontab: cannot open your crontab  \n");
}

TEST_F(AgentBinary, PrintsResultsAndErrorsOnTheirOwnStreams) {
    auto status = run({"--status"});
    EXPECT_EQ(status.exit_code, 0) << status.standard_error;
    // Parsing the child's output shows that nothing else is mixed into standard output.
    EXPECT_TRUE(maintenance::read_maintenance_state(status.standard_output));
    EXPECT_EQ(status.standard_error, "");

    // Neither file exists. The error names the envelope, so that is read before the artifact.
    auto refused = run({"--verify-update", "--envelope", (dir.path() / "none.json").string(), "--artifact", "a"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.standard_output, "");
    EXPECT_EQ(refused.standard_error,
              "Velko Maintenance Agent: app release zarfı okunamadı: No such file or directory (os error 2)\n");
    // Looking at the state and a refused verification both leave the default folder uncreated.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Velko Sim Racing"));
}

}  // namespace
}  // namespace velko::agent
