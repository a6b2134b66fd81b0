/*
 * Pins how the agent turns raw arguments into printed text and an exit status. The first tests
 * call parse_agent_args alone, whose result is an error, a text to print at once or an AgentArgs
 * to act on. The AgentCommandLine fixture then drives run_agent_command_line with operations
 * replaced by recording lambdas, so scheduling, network and waiting stay out of the picture. A run
 * starts with empty streams, but the recorded calls add up within a test, which lets one check at
 * the end cover a whole table of commands.
 */
#include "agent_entry.h"

#include "support/platform_fakes.h"
#include "support/maintenance_folder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace velko::agent {
namespace {

// One command line and the AgentArgs it must become. A row that leaves `envelope` out asserts that
// the parsed option is absent, not merely that it is untested.
struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    AgentMode mode;
    const char* state_dir;  // nullptr: the default folder
    const char* version;
    const char* envelope = nullptr;
};

TEST(AgentArgs, ParsesModesAndOptions) {
    // Arguments are read from left to right and a later mode or folder replaces an earlier one. An
    // option with a value takes the next argument even when it looks like an option: `--state-dir
    // --status` gives the folder "--status" and leaves the mode at check_once.
    const ParseCase cases[] = {
        {"no_arguments", {}, AgentMode::check_once, nullptr, "1.2.25"},
        {"last_mode_wins", {"--status", "--check-once"}, AgentMode::check_once, nullptr, "1.2.25"},
        {"last_mode_wins_2", {"--check-once", "--status"}, AgentMode::status, nullptr, "1.2.25"},
        {"value_taken_whatever_it_is", {"--state-dir", "--status"}, AgentMode::check_once, "--status", "1.2.25"},
        {"second_state_dir_wins", {"--state-dir", "/a", "--background", "--state-dir", "/b"}, AgentMode::background, "/b", "1.2.25"},
        {"pre_release_version", {"--current-version", "1.3.0-beta.1"}, AgentMode::check_once, nullptr, "1.3.0-beta.1"},
        {"envelope_ignored_by_cycle", {"--envelope", "e.json", "--remove-task"}, AgentMode::remove_task, nullptr, "1.2.25", "e.json"},
        {"verify", {"--verify-update", "--artifact", "a", "--envelope", "e"}, AgentMode::verify_update, nullptr, "1.2.25", "e"},
        {"register", {"--register-task", "--state-dir", "x"}, AgentMode::register_task, "x", "1.2.25"},
    };
    testing::TempMaintenanceFolder temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_agent_args(c.arguments, temp.environment());
        ASSERT_TRUE(parsed) << parsed.message();
        // A null pointer here means the parser answered with immediate output instead; the
        // assertion stops the test before the fields are read through it.
        const auto* args = std::get_if<AgentArgs>(&*parsed);
        ASSERT_NE(args, nullptr);
        EXPECT_EQ(args->mode, c.mode);
        // Without --state-dir the folder has to come from the environment, which is the one
        // TempMaintenanceFolder supplies.
        EXPECT_EQ(args->stateDir, c.state_dir ? std::filesystem::path(c.state_dir) : temp.folder());
        EXPECT_EQ(args->currentVersion.to_string(), c.version);
        EXPECT_EQ(args->envelope, c.envelope ? std::optional<std::filesystem::path>(c.envelope) : std::nullopt);
    }
}

// A refused command line and its exact message, which also names the row when an expectation
// fails.
struct ErrorCase {
    std::vector<std::string> arguments;
    const char* message;
};

TEST(AgentArgs, RefusesWhatItDoesNotKnow) {
    // The first problem met decides. `--current-version 1.2 --help` reports the version because
    // the bad value is reached before the help option. Names are case-sensitive, `--name=value` is
    // not split, and an empty argument counts as an unknown one, so its message ends right after
    // the colon and space.
    const ErrorCase cases[] = {
        {{"--state-dir"}, "--state-dir PATH gerektirir"},
        {{"--check-once", "--current-version"}, "--current-version X.Y.Z gerektirir"},
        {{"--envelope"}, "--envelope PATH gerektirir"},
        {{"--artifact"}, "--artifact PATH gerektirir"},
        {{"--current-version", "1.2"}, "--current-version semver olmalı"},
        {{"--current-version", "v1.2.3"}, "--current-version semver olmalı"},
        {{"--current-version", ""}, "--current-version semver olmalı"},
        {{"--current-version", "1.2", "--help"}, "--current-version semver olmalı"},
        {{"--STATUS"}, "bilinmeyen argüman: --STATUS"},
        {{"--state-dir=/x"}, "bilinmeyen argüman: --state-dir=/x"},
        {{"--status", ""}, "bilinmeyen argüman: "},
        {{"--bogus", "--help"}, "bilinmeyen argüman: --bogus"},
    };
    testing::TempMaintenanceFolder temp;
    for (const auto& c : cases) {
        auto parsed = parse_agent_args(c.arguments, temp.environment());
        ASSERT_FALSE(parsed) << c.message;
        EXPECT_EQ(parsed.message(), c.message);
    }
}

TEST(AgentArgs, ImmediateOptionsAnswerAtOnceAndIgnoreWhatFollows) {
    platform::FakeEnvironment no_folder;  // only the options that act at once work without one
    // The mirror image of the refusals above: here the immediate option comes first, so the
    // unknown `--bogus` or the bad version "1.2" after it is not reported.
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
    } cases[] = {
        {{"--help", "--bogus"}, std::string(agent_usage_text())},
        {{"-h"}, std::string(agent_usage_text())},
        {{"--help", "--current-version", "1.2"}, std::string(agent_usage_text())},
        {{"--version"}, "1.2.25"},
        {{"--distribution-channel"}, "direct"},
        {{"--build-info"},
         R"({"authenticodeRequiredForAppUpdates":false,"buildProfile":"production","commercialFirmwareUpdatesEnabled":true,)"
         R"("distributionChannel":"direct","schemaVersion":"velko-build-info/v1","version":"1.2.25","windowsNotificationsEnabled":true})"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_agent_args(c.arguments, no_folder);
        ASSERT_TRUE(parsed) << parsed.message();
        // std::get throws when the result holds an AgentArgs, so an option that stopped being
        // immediate fails the test here.
        EXPECT_EQ(std::get<ImmediateOutput>(*parsed).text, c.text);
    }
    // The size counts bytes, not letters: the ı in "Kullanım" takes two in UTF-8. Any edit of the
    // usage text, even between the checked start and end, has to change this number.
    EXPECT_EQ(agent_usage_text().size(), 462u);
    EXPECT_TRUE(agent_usage_text().starts_with("Velko Maintenance Agent\nKullanım:\nvelko-maintenance-agent --check-once"));
    EXPECT_TRUE(agent_usage_text().ends_with("--remove-task\nBu ajan firmware/HID komutu içermez."));
}

// A missing default folder is an error only when it is needed. `--register-task` without a folder
// fails, while `--status --state-dir /s` parses in the same environment.
TEST(AgentArgs, WithoutADefaultFolderOnlyAGivenOneWorks) {
    platform::FakeEnvironment no_folder;
    auto parsed = parse_agent_args(std::vector<std::string>{"--register-task"}, no_folder);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.message(), "LOCALAPPDATA tanımlı değil");
    EXPECT_TRUE(parse_agent_args(std::vector<std::string>{"--status", "--state-dir", "/s"}, no_folder));
}

// ---------------------------------------------------------------------------------------------
// Modes, printing and exit status

class AgentCommandLine : public ::testing::Test {
protected:
    // The operations keep pointers to fixture members and lambdas that capture `this`, so they are
    // valid only as long as the fixture lives.
    AgentCommandLine() {
        operations.environment = &temp.environment();
        operations.clock = &clock;
        operations.run_cycle = [this](const std::filesystem::path& dir, const SemVer& version) -> Result<json::Value> {
            // Recorded before the failure is returned, so failed cycles count as well as
            // successful ones.
            cycles.push_back(dir.string() + " " + version.to_string());
            if (cycle_failure) return Error(*cycle_failure);
            return json::Value::object().add("status", "partial-success").add("appUpdate", nullptr);
        };
        // The state is loaded by the real function, with the fake environment and random source,
        // so --status is tested down to the file system.
        operations.load_state = [this](const std::filesystem::path& dir) {
            return maintenance::load_maintenance_state(dir, maintenance::MaintenancePlatform{&temp.environment(), &random});
        };
        // Serving the toasts takes a minute of the fake clock.
        operations.serve_toasts = [this](std::chrono::milliseconds limit) {
            // Keeps the limit that was asked for, although only one minute passes; the caller has
            // to find the remaining wait from the clock.
            served.push_back(limit);
            clock.advance(std::chrono::minutes(1));
        };
        // Registering succeeds and removing fails in every run, so the success table uses the
        // first and the failure table the second.
        operations.register_task = [] { return Result<std::string>("Velko Helmdeck Maintenance-0123456789ab"); };
        operations.remove_task = [] { return Result<std::string>(Error("Windows Task Scheduler aracı bulunamadı")); };
        operations.verify_update = [this](const std::filesystem::path& envelope, const std::filesystem::path& artifact,
                                          const SemVer& version) -> Result<maintenance::AppReleaseEnvelope> {
            verified.push_back(envelope.string() + " " + artifact.string() + " " + version.to_string());
            maintenance::AppReleaseEnvelope result;
            result.payload.releaseId = "helmdeck-1.3.0-stable";
            result.payload.version = "1.3.0";
            return result;
        };
    }

    // Clears both streams so that expectations see one command's text. `cycles`, `verified` and
    // `served` are kept on purpose.
    int run(std::vector<std::string> arguments) {
        out.str("");
        err.str("");
        return run_agent_command_line(arguments, operations, out, err);
    }

    testing::TempMaintenanceFolder temp;
    platform::FakeClock clock;
    platform::FakeRandom random{3};
    AgentOperations operations;
    // While set, each cycle fails with this message; reset, it yields the partial-success report.
    std::optional<std::string> cycle_failure;
    std::vector<std::string> cycles, verified;
    std::vector<std::chrono::milliseconds> served;
    std::ostringstream out, err;
};

TEST_F(AgentCommandLine, OneShotModesPrintOneResultAndExitZero) {
    // No arguments at all means one cycle, whose report is printed indented; the other results are
    // a single compact line.
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {{}, "{\n  \"status\": \"partial-success\",\n  \"appUpdate\": null\n}\n"},
        {{"--register-task"}, R"({"status":"scheduled-task-registered","taskName":"Velko Helmdeck Maintenance-0123456789ab"})" "\n"},
        {{"--verify-update", "--envelope", "e.json", "--artifact", "a.exe"},
         R"({"authenticodeRequired":false,"releaseId":"helmdeck-1.3.0-stable","status":"verified","version":"1.3.0"})" "\n"},
        {{"--build-info", "--bogus"}, build_info_json() + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.arguments), 0) << err.str();
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), "");
    }
    // Holds for all four rows together: one cycle and one verification ran, so the other commands
    // started neither.
    EXPECT_EQ(cycles, (std::vector<std::string>{temp.folder().string() + " 1.2.25"}));
    EXPECT_EQ(verified, (std::vector<std::string>{"e.json a.exe 1.2.25"}));
    // Only the cycle stays, after its report, so a click on one of its toasts opens the link.
    EXPECT_EQ(served, (std::vector<std::chrono::milliseconds>{kShownToastServeLimit}));
}

TEST_F(AgentCommandLine, FailuresAreOneLineOnStandardErrorAndExitOne) {
    cycle_failure = "bakım ajanının başka bir örneği çalışıyor";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--check-once"}, "bakım ajanının başka bir örneği çalışıyor"},
        {{"--remove-task"}, "Windows Task Scheduler aracı bulunamadı"},
        {{"--verify-update"}, "--verify-update, --envelope PATH gerektirir"},
        {{"--verify-update", "--envelope", "e"}, "--verify-update, --artifact PATH gerektirir"},
        {{"--state-dir"}, "--state-dir PATH gerektirir"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.arguments), 1);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), "Velko Maintenance Agent: " + c.message + "\n");
    }
    EXPECT_TRUE(verified.empty());
}

TEST_F(AgentCommandLine, StatusPrintsANewStateWithoutWritingIt) {
    ASSERT_EQ(run({"--status"}), 0) << err.str();
    // Reading the output back with the state parser proves that what --status prints is itself a
    // valid state.
    auto printed = maintenance::read_maintenance_state(out.str());
    ASSERT_TRUE(printed) << printed.message();
    EXPECT_EQ(printed->lastResult, "never-checked");
    EXPECT_EQ(printed->lastNotificationResult, "never-checked");
    EXPECT_EQ(printed->rolloutSeed.size(), 64u);
    EXPECT_EQ(out.str().back(), '\n');
    EXPECT_NE(out.str().find("\"shownNotifications\": {},"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(temp.folder()));
}

TEST_F(AgentCommandLine, BackgroundReportsEachFailedCycleAndWaitsFourHoursBetween) {
    int rounds = 0;
    // Asked after a cycle and before the wait. It answers true, true, false, which gives three
    // cycles with two waits between them.
    operations.keep_running = [&] { return ++rounds < 3; };
    cycle_failure = "state bozuk: trailing characters at line 1 column 3";
    // Failed cycles neither end the loop nor change the exit status.
    EXPECT_EQ(run({"--background", "--state-dir", "/s"}), 0);
    EXPECT_EQ(out.str(), "");
    const std::string line = "Velko Maintenance Agent background cycle: state bozuk: trailing characters at line 1 column 3\n";
    EXPECT_EQ(err.str(), line + line + line);
    // The toasts are served during the four hours, which count from the end of the cycle.
    EXPECT_EQ(served, (std::vector<std::chrono::milliseconds>(2, kBackgroundInterval)));
    // Of the 14400 seconds, 60 went by while toasts were served, so 14340 are slept. Sleeping the
    // full interval on top would make the cycles drift apart.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::steady_clock::duration>(2, std::chrono::seconds(14400 - 60))));

    // A cycle that yields a report prints nothing.
    cycle_failure.reset();
    // Without this the next question would count to 4 and end the run after a single cycle.
    rounds = 0;
    EXPECT_EQ(run({"--background", "--state-dir", "/s"}), 0);
    EXPECT_EQ(err.str(), "");
    // Three failed cycles from the first run and three successful ones from the second.
    EXPECT_EQ(cycles.size(), 6u);
}

}  // namespace
}  // namespace velko::agent
