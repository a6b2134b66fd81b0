/*
 * Runs the maintenance cycle on a temporary folder with faked platform services and checks its
 * report, its saved state and the order of its steps. The fixture fills a CycleSteps table with
 * lambdas that log their names and return results held in fixture members. A test usually stores a
 * state, sets those members, calls run() and then reads the state file back through the real
 * loader. A separate table exercises the merge of newly shown ids into a map that is already at
 * its limit.
 */
#include "maintenance_cycle.h"
#include "support/maintenance_folder.h"

#include "support/platform_fakes.h"
#include "support/file_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace velko::agent {
namespace {

using maintenance::AppUpdateCheckResult;
using maintenance::MaintenanceState;

// The cycle is a template over its report types, so a plain struct is enough here. The merge reads
// id as the map key and revision as the map value.
struct Shown {
    std::string id;
    std::uint32_t revision = 0;
};
// The cycle uses both fields: shown is merged into the state's map, and status becomes
// lastNotificationResult.
struct Notifications {
    std::vector<Shown> shown;
    std::string status;
};
struct Analytics {
    std::string status;
};
// The field names given here are the keys of the JSON text that the first test compares character
// by character, so renaming one means changing that text too.
inline auto json_record(json::For<Shown>) {
    return json::record<Shown>("Shown", json::field("id", &Shown::id), json::field("revision", &Shown::revision));
}
inline auto json_record(json::For<Notifications>) {
    return json::record<Notifications>("Notifications", json::field("shown", &Notifications::shown),
                                       json::field("status", &Notifications::status));
}
inline auto json_record(json::For<Analytics>) {
    return json::record<Analytics>("Analytics", json::field("status", &Analytics::status));
}

// Far from the 1'000 in loaded_state(), so a test can tell a time the cycle wrote from one that
// was left alone.
constexpr std::uint64_t kNow = 1'770'000'000;
// Parentheses are needed: they give 64 times the letter a, while braces would make a string of two
// characters.
const std::string kSeed(64, 'a');

// Real mutex, load and save on a temporary folder; the three steps answer what the test sets and
// record what they were given.
class MaintenanceCycle : public ::testing::Test {
protected:
    // The lambdas read the members when they are called, not here, so a test may change a result
    // between two runs without setting up the steps again.
    MaintenanceCycle() {
        steps.acquire_mutex = [this] { return maintenance::acquire_agent_mutex(mutexes); };
        steps.check_app_update = [this](const std::filesystem::path&, const SemVer&) {
            calls.push_back("app");
            // The flag starts true and is only combined with "and", so one step that runs without
            // the mutex leaves it false until the end of the test. The samples here and in the
            // analytics step lie on both sides of the load and notification steps.
            mutex_held_in_steps = mutex_held_in_steps && mutexes.held(maintenance::kAgentMutexName);
            return app_update;
        };
        // The name is logged before the load is tried, so a load that fails still appears in
        // calls.
        steps.load_state = [this](const std::filesystem::path& folder) -> Result<maintenance::StateEdit> {
            calls.push_back("load");
            VELKO_TRY(MaintenanceState loaded, maintenance::load_maintenance_state(folder, platform_services()));
            return maintenance::StateEdit(std::move(loaded));
        };
        // Seed and map are copied, so a test can look at what the step was given after the cycle
        // has merged new ids and saved.
        steps.notifications = [this](const std::filesystem::path&, const std::string& seed, const SemVer&,
                                     const ShownNotificationMap& shown) {
            calls.push_back("notifications");
            seen_seed = seed;
            seen_shown = shown;
            return notifications;
        };
        steps.analytics = [this](const std::filesystem::path&, const SemVer&) {
            calls.push_back("analytics");
            mutex_held_in_steps = mutex_held_in_steps && mutexes.held(maintenance::kAgentMutexName);
            return analytics;
        };
        steps.now = [] { return kNow; };
        steps.save_state = [this](const std::filesystem::path& folder, maintenance::StateEdit& edit) -> Result<void> {
            calls.push_back("save");
            // A set save_failure ends the step before the real save, so the file on disk stays as
            // it was.
            if (save_failure) return Error(*save_failure);
            return maintenance::save_maintenance_state(folder, edit);
        };
    }

    // Hands out pointers to the fixture's own fakes, so the result must not be used after the
    // fixture is gone. The load step and stored_state() share these fakes.
    maintenance::MaintenancePlatform platform_services() {
        maintenance::MaintenancePlatform services;
        services.random = &random;
        services.clock = &clock;
        services.mutexes = &mutexes;
        return services;
    }

    // ASSERT_TRUE returns from the function it stands in, so a failed write marks the test as
    // failed but does not stop the test body that called store().
    void store(const MaintenanceState& state) { ASSERT_TRUE(testing::write_state_file(folder(), state)); }
    MaintenanceState stored_state() { return maintenance::load_maintenance_state(folder(), platform_services()).value(); }
    // The constructor does not create this subfolder, which lets a test check that a cycle stopped
    // early has left nothing on disk.
    std::filesystem::path folder() const { return dir.path() / "maintenance"; }

    // The values are chosen to show who wrote what: "never-checked" must be replaced by the
    // notification step's outcome, while lastCheckUnix 1'000 and "up-to-date" must survive a
    // successful app-update step.
    static MaintenanceState loaded_state() {
        MaintenanceState state;
        state.schemaVersion = "velko-maintenance-state/v1";
        state.agentVersion = "1.2.25";
        state.rolloutSeed = kSeed;
        state.lastCheckUnix = 1'000;
        state.lastResult = "up-to-date";
        state.lastNotificationResult = "never-checked";
        return state;
    }

    Result<CycleReport<Notifications, Analytics>> run() {
        return run_maintenance_cycle(folder(), parse_semver("1.2.25").value(), steps);
    }

    testing::TempDir dir;
    platform::FakeNamedMutexes mutexes;
    platform::FakeRandom random{7};
    platform::FakeClock clock;
    CycleSteps<Notifications, Analytics> steps;

    // The defaults are three successful steps, so a test sets only what should differ.
    Result<AppUpdateCheckResult> app_update = AppUpdateCheckResult{true, false, std::nullopt, "up-to-date"};
    Result<Notifications> notifications = Notifications{{{"spring", 2}}, "notifications-shown"};
    Result<Analytics> analytics = Analytics{"queue-empty"};
    std::optional<std::string> save_failure;

    // Grows from run to run within one test. A test that runs the cycle again and compares the
    // whole order has to clear it first.
    std::vector<std::string> calls;
    bool mutex_held_in_steps = true;
    std::string seen_seed;
    ShownNotificationMap seen_shown;
};

TEST_F(MaintenanceCycle, RunsTheStepsInOrderUnderTheMutexAndSavesTheOutcome) {
    auto state = loaded_state();
    state.shownNotifications = {{"autumn", 1}};
    store(state);

    auto report = run();
    ASSERT_TRUE(report) << report.message();
    EXPECT_EQ(calls, (std::vector<std::string>{"app", "load", "notifications", "analytics", "save"}));
    EXPECT_TRUE(mutex_held_in_steps);
    // The mutex has to be free once run() has returned, or the next cycle would be refused.
    EXPECT_FALSE(mutexes.held(maintenance::kAgentMutexName));
    EXPECT_EQ(seen_seed, kSeed);
    // The step sees the map as it was loaded, with "autumn" alone. "spring" joins it after the
    // step has answered.
    EXPECT_EQ(seen_shown, (ShownNotificationMap{{"autumn", 1}}));

    // Errors that did not happen are written as null and not left out, so the set of keys is the
    // same for success and failure.
    EXPECT_EQ(json::to_pretty(cycle_report_to_value(*report)), R"({
  "status": "ok",
  "appUpdate": {
    "checked": true,
    "updateStaged": false,
    "version": null,
    "status": "up-to-date"
  },
  "appUpdateError": null,
  "notifications": {
    "shown": [
      {
        "id": "spring",
        "revision": 2
      }
    ],
    "status": "notifications-shown"
  },
  "notificationError": null,
  "analytics": {
    "status": "queue-empty"
  },
  "analyticsError": null
})");

    auto saved = stored_state();
    EXPECT_EQ(saved.lastResult, "up-to-date");  // the app-update step's own record stays
    EXPECT_EQ(saved.lastCheckUnix, 1'000u);
    // Unlike the app-update record, the notification record is written by the cycle itself, with
    // the time from steps.now.
    EXPECT_EQ(saved.lastNotificationCheckUnix, kNow);
    EXPECT_EQ(saved.lastNotificationResult, "notifications-shown");
    EXPECT_EQ(saved.shownNotifications, (ShownNotificationMap{{"autumn", 1}, {"spring", 2}}));
}

// No store() here: the load step gives a fresh state with a new seed of 64 characters. lastResult
// stays "never-checked" because the app-update step succeeded and this fake writes no record of
// its own.
TEST_F(MaintenanceCycle, WithoutAStateFileTheSaveCreatesIt) {
    auto report = run();
    ASSERT_TRUE(report) << report.message();
    auto saved = stored_state();
    EXPECT_EQ(saved.rolloutSeed.size(), 64u);
    EXPECT_EQ(saved.lastResult, "never-checked");
    EXPECT_EQ(saved.lastNotificationResult, "notifications-shown");
}

// One or two failed steps: the report carries their own texts, the state records them.
TEST_F(MaintenanceCycle, FailedStepsAreReportedAndTheOthersStillRun) {
    // No row lets the three steps fail together, since that ends in an error and not in a report;
    // the next test covers it.
    struct Case {
        bool app_fails, notifications_fail, analytics_fail;
    } cases[] = {{true, false, false}, {false, true, false}, {false, false, true}, {true, true, false},
                 {false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.app_fails << c.notifications_fail << c.analytics_fail);
        // The state is written anew for each row because the previous row saved over it. Without
        // this, "spring" from the first row would still be in the map in the second, and its
        // expected size of 1 would be 2.
        auto state = loaded_state();
        state.shownNotifications = {{"autumn", 1}};
        store(state);
        calls.clear();
        // Both branches are wrapped in Result because the conditional operator needs one common
        // type, which an Error and a plain result do not have.
        app_update = c.app_fails ? Result<AppUpdateCheckResult>(Error("app release indirilemedi: 503"))
                                 : Result<AppUpdateCheckResult>(AppUpdateCheckResult{true, false, std::nullopt, "up-to-date"});
        notifications = c.notifications_fail ? Result<Notifications>(Error("içerik alınamadı"))
                                             : Result<Notifications>(Notifications{{{"spring", 2}}, "notifications-shown"});
        analytics = c.analytics_fail ? Result<Analytics>(Error("telemetri gönderilemedi")) : Result<Analytics>(Analytics{"sent"});

        auto report = run();
        ASSERT_TRUE(report) << report.message();
        EXPECT_EQ(calls, (std::vector<std::string>{"app", "load", "notifications", "analytics", "save"}));
        EXPECT_EQ(report->status, "partial-success");
        EXPECT_EQ(report->appUpdate.has_value(), !c.app_fails);
        EXPECT_EQ(report->appUpdateError, c.app_fails ? std::optional<std::string>("app release indirilemedi: 503") : std::nullopt);
        EXPECT_EQ(report->notifications.has_value(), !c.notifications_fail);
        EXPECT_EQ(report->notificationError, c.notifications_fail ? std::optional<std::string>("içerik alınamadı") : std::nullopt);
        EXPECT_EQ(report->analytics.has_value(), !c.analytics_fail);
        EXPECT_EQ(report->analyticsError, c.analytics_fail ? std::optional<std::string>("telemetri gönderilemedi") : std::nullopt);

        auto saved = stored_state();
        EXPECT_EQ(saved.lastResult, c.app_fails ? "app-check-failed" : "up-to-date");
        // A failed app-update step is recorded by the cycle with its own time. After a success the
        // stored 1'000 is left alone.
        EXPECT_EQ(saved.lastCheckUnix, c.app_fails ? kNow : 1'000u);
        // The check time moves on after a failed notification step as well.
        EXPECT_EQ(saved.lastNotificationCheckUnix, kNow);
        EXPECT_EQ(saved.lastNotificationResult, c.notifications_fail ? "notification-check-failed" : "notifications-shown");
        // With a failed step "autumn" stays alone. With a successful one "spring" is added, which
        // makes 2.
        EXPECT_EQ(saved.shownNotifications.size(), c.notifications_fail ? 1u : 2u);
    }
}

// Three failures turn the cycle into one error whose text joins the step errors in step order. The
// save comes before that error is returned, so the failures are on disk even though the caller
// gets no report.
TEST_F(MaintenanceCycle, AllStepsFailedIsOneErrorAfterTheStateWasSaved) {
    store(loaded_state());
    app_update = Error("a");
    notifications = Error("b");
    analytics = Error("c");
    auto report = run();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.message(), "app update, bildirim ve ürün analitiği kontrolleri başarısız: a; b; c");
    auto saved = stored_state();
    EXPECT_EQ(saved.lastResult, "app-check-failed");
    EXPECT_EQ(saved.lastNotificationResult, "notification-check-failed");
    EXPECT_EQ(saved.lastNotificationCheckUnix, kNow);
    EXPECT_FALSE(mutexes.held(maintenance::kAgentMutexName));
}

TEST_F(MaintenanceCycle, AnotherHolderOfTheMutexStopsTheCycleBeforeAnyStep) {
    // The result must stay in scope until run() is over, since it holds the mutex that run() then
    // fails to take.
    auto other = maintenance::acquire_agent_mutex(mutexes);
    ASSERT_TRUE(other);
    auto report = run();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.message(), "bakım ajanının başka bir örneği çalışıyor");
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(MaintenanceCycle, LoadOrSaveFailureIsTheCyclesErrorAndReleasesTheMutex) {
    std::filesystem::create_directories(folder());
    // Valid JSON without the required fields: the text parses, and the load fails at the first
    // missing field.
    testing::write_file(folder() / "state.json", "{}");
    auto report = run();
    ASSERT_FALSE(report);
    // rfind with position 0 looks at the start only, so a result of 0 means the message begins
    // with this text.
    EXPECT_EQ(report.message().rfind("state bozuk: missing field `schemaVersion`", 0), 0u) << report.message();
    // The app-update step comes before the load and so has run. The later steps need the loaded
    // seed and map, or the edit to save, and are skipped.
    EXPECT_EQ(calls, (std::vector<std::string>{"app", "load"}));
    // The damaged file is kept beside, out of the next cycle's way.
    EXPECT_FALSE(std::filesystem::exists(folder() / "state.json"));
    EXPECT_EQ(testing::read_file(folder() / "state.json.damaged"), "{}");
    EXPECT_FALSE(mutexes.held(maintenance::kAgentMutexName));

    // The damaged file has been moved away, so a good one is stored before the second half, which
    // lets the load pass and the save fail.
    store(loaded_state());
    calls.clear();
    save_failure = "state yazılamadı: No space left on device (os error 28)";
    report = run();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.message(), *save_failure);
    EXPECT_EQ(calls.back(), "save");
    EXPECT_FALSE(mutexes.held(maintenance::kAgentMutexName));
}

// The map keeps the 128 largest ids in byte order among those not shown in this cycle: an entry
// dropped as soon as it was added would be shown again by every cycle.
TEST(ShownNotificationsMerge, KeepsTheLargestIdsUpToTheLimit) {
    ShownNotificationMap full;
    // The ids run from m1000 to m1127. They have the same length, so their byte order is their
    // number order and m1000 is the smallest.
    for (int i = 0; i < 128; ++i) full["m" + std::to_string(1000 + i)] = 1;

    // Worked example for the second row: 128 ids plus a, b and c make 131, which is 3 too many.
    // The new ids are spared although they sort first, so m1000, m1001 and m1002 go and c stays.
    struct Case {
        const char* name;
        std::vector<Shown> shown;
        std::size_t size;
        const char* absent;   // id not in the map afterwards
        const char* present;  // id in the map afterwards, with revision 7
    } cases[] = {
        {"new_smallest_stays_and_drops_the_smallest_other", {{"a", 7}}, 128, "m1000", "a"},
        {"three_new_smallest_stay", {{"a", 7}, {"b", 7}, {"c", 7}}, 128, "m1002", "c"},
        {"new_largest_drops_the_smallest", {{"z", 7}}, 128, "m1000", "z"},
        {"known_id_gets_new_revision", {{"m1005", 7}}, 128, nullptr, "m1005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto map = full;
        merge_shown_notifications(map, c.shown);
        EXPECT_EQ(map.size(), c.size);
        // The row with a known id names no absent one: it changes a revision, the size stays 128
        // and nothing has to go.
        if (c.absent) {
            EXPECT_FALSE(map.contains(c.absent));
        }
        if (c.present) {
            EXPECT_EQ(map.at(c.present), 7u);
        }
    }
}

TEST_F(MaintenanceCycle, ToastsShownBeforeAFailedOneAreRecorded) {
    store(loaded_state());
    // A failed outcome can still carry what was shown before the error. A plain Result, as the
    // fixture's step returns, has no place for that.
    NotificationOutcome<Notifications> failed(Error("Windows notification gösterilemedi: denied"));
    failed.shown_before_error = {{"spring", 2}};
    // Takes whatever arguments the cycle passes without naming them. It refers to the local
    // variable above, which outlives the run.
    steps.notifications = [&](auto&&...) { return failed; };
    auto report = run();
    ASSERT_TRUE(report) << report.message();
    EXPECT_EQ(report->notificationError, "Windows notification gösterilemedi: denied");
    auto saved = stored_state();
    EXPECT_EQ(saved.lastNotificationResult, "notification-check-failed");
    EXPECT_EQ(saved.shownNotifications, (ShownNotificationMap{{"spring", 2}}));
}

TEST_F(MaintenanceCycle, AnOversizedMapIsCutOnlyByASuccessfulNotificationStep) {
    auto state = loaded_state();
    // 130 ids, m1000 to m1129, so two more than the limit.
    for (int i = 0; i < 130; ++i) state.shownNotifications["m" + std::to_string(1000 + i)] = 1;

    store(state);
    notifications = Error("içerik alınamadı");
    ASSERT_TRUE(run());
    EXPECT_EQ(stored_state().shownNotifications.size(), 130u);

    // A success with an empty list still runs the merge, which cuts 130 down to 128 by dropping
    // m1000 and m1001.
    notifications = Notifications{{}, "no-new-notifications"};
    ASSERT_TRUE(run());
    auto saved = stored_state();
    EXPECT_EQ(saved.shownNotifications.size(), 128u);
    EXPECT_FALSE(saved.shownNotifications.contains("m1001"));
    EXPECT_EQ(saved.lastNotificationResult, "no-new-notifications");
}

}  // namespace
}  // namespace velko::agent
