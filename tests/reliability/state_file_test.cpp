// state.json as both programs meet it: a file that cannot be loaded, met by each of its loaders, and
// two programs that load and save it while the other is between its load and its save.
#include "app_update_fixture.h"
#include "child.h"
#include "held_request.h"
#include "maintenance/apply_staged_update.h"
#include "maintenance/maintenance_state.h"
#include "services/commands.h"
#include "services/identity.h"
#include "support/file_helpers.h"
#include "support/maintenance_folder.h"

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace velko::reliability {
namespace {

namespace fs = std::filesystem;
using maintenance::MaintenanceState;

constexpr const char* kContentPath = "/wp-json/velko-control/v1/content";

class StateFile : public maintenance::AppUpdateFixture {
public:
    using AppUpdateFixture::check;
    using AppUpdateFixture::context;
    using AppUpdateFixture::folder;
    using AppUpdateFixture::kReleaseId;
    using AppUpdateFixture::kReleasePath;
    using AppUpdateFixture::publish;
    using AppUpdateFixture::service;
    using AppUpdateFixture::signed_release;
    using AppUpdateFixture::state;

    StateFile() { desktop.maintenance_dir = [this]() -> Result<std::string> { return folder.string(); }; }
    void TearDown() override { held.let_go(); }
    void SetUp() override { publish(); }

    // The agent's `--check-once`, a process of its own, against the test's service and mutex namespace.
    Child start_cycle(const std::string& name) {
        return start_child({VELKO_SAVE_CHILD, "agent-cycle", folder.string(), std::to_string(service.port()),
                            service.ca_file().string(), dir.path().string()},
                           std::nullopt, dir.path() / (name + ".stderr"));
    }
    // The desktop program's start: the staged update applied before the window.
    Result<bool> desktop_start() {
        return maintenance::apply_staged_update_before_gui(folder, parse_semver("1.2.25").value(), context, runner);
    }
    int release_requests() const {
        int count = 0;
        for (const auto& request : service.requests()) count += request.path == kReleasePath;
        return count;
    }

    services::ServicesEnvironment desktop;  // the desktop program's commands
    platform::RecordingProcessRunner runner;
    HeldRequest held;
};

// ---------------------------------------------------------------------------------------------
// A damaged state file heals

struct Damage {
    const char* name;
    std::function<void(const fs::path& state_file)> make;
    std::string text;  // the load's error text, or how it starts
    bool needs_root = false;  // to give the file to another user
};

constexpr uid_t kNobody = 65534;

std::string valid_state_text() {
    MaintenanceState state;
    state.schemaVersion = std::string(maintenance::kStateSchemaVersion);
    state.agentVersion = "1.2.25";
    state.rolloutSeed = std::string(64, 'c');
    state.lastResult = "up-to-date";
    return maintenance::write_maintenance_state(state);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

const std::vector<Damage>& damages() {
    static const std::vector<Damage> all{
        {"cut_in_half", [](const fs::path& p) { testing::write_file(p, valid_state_text().substr(0, valid_state_text().size() / 2)); },
         "state bozuk: EOF while parsing"},
        {"empty", [](const fs::path& p) { testing::write_file(p, ""); }, "state bozuk: EOF while parsing a value"},
        {"nul_bytes", [](const fs::path& p) { testing::write_file(p, std::string(4096, '\0')); }, "state bozuk: expected value"},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inner"); testing::write_file(p / "inner" / "kept", "k"); },
         "state okunamadı: Is a directory (os error 21)"},
        {"link",
         [](const fs::path& p) {
             const fs::path planted = p.parent_path().parent_path() / "planted-state.json";
             testing::write_file(planted, valid_state_text());
             fs::create_symlink(planted, p);
         },
         "state okunamadı: Too many levels of symbolic links (os error 40)"},
        {"schema_v2",
         [](const fs::path& p) {
             testing::write_file(p, replaced(valid_state_text(), "velko-maintenance-state/v1", "velko-maintenance-state/v2"));
         },
         "state sözleşmesi geçersiz"},
        {"unknown_field",
         [](const fs::path& p) { testing::write_file(p, replaced(valid_state_text(), "{", "{\n  \"futureField\": 1,")); },
         "state bozuk: unknown field `futureField`"},
        {"over_size_cap",
         [](const fs::path& p) { testing::write_file(p, valid_state_text() + std::string(maintenance::kStateFileMaxBytes, ' ')); },
         "state dosyası boyut sınırını aşıyor"},
        {"short_seed",
         [](const fs::path& p) { testing::write_file(p, replaced(valid_state_text(), std::string(64, 'c'), std::string(63, 'c'))); },
         "state sözleşmesi geçersiz"},
        // Whole and valid, but not the user's: its seed and staged update are not taken.
        {"another_users_file",
         [](const fs::path& p) {
             testing::write_file(p, valid_state_text());
             ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
         },
         "state okunamadı: Operation not permitted (os error 1)", true},
    };
    return all;
}

// Each loader of state.json, as its program runs it; gives the error text it reported, or where
// it reported it (a cycle's report) with the text.
struct Loader {
    const char* name;
    std::function<std::string(StateFile&)> load;
};

std::string error_of(const auto& result) { return result.ok() ? "(no error)" : result.message(); }

const std::vector<Loader>& loaders() {
    static const std::vector<Loader> all{
        {"agent_cycle",
         [](StateFile& t) {
             const ChildEnd end = wait_child(t.start_cycle("damaged-cycle"));
             EXPECT_EQ(end.exit_code, 0) << end.error;
             return end.output;  // the report, with the load's text in `appUpdateError`
         }},
        {"desktop_update_check", [](StateFile& t) { return error_of(maintenance::app_update_check(t.folder, t.context)); }},
        {"apply_before_window", [](StateFile& t) { return error_of(t.desktop_start()); }},
        {"identity_command", [](StateFile& t) { return error_of(services::notification_installation_id_get(t.desktop)); }},
        {"analytics_record_seed",
         [](StateFile& t) {
             services::ProductAnalyticsCommandRequest request;
             request.eventType = "app_opened";
             return error_of(services::product_analytics_event_record(t.desktop, request));
         }},
        {"agent_status", [](StateFile& t) { return error_of(maintenance::load_maintenance_state(t.folder)); }},
    };
    return all;
}

struct DamageCase {
    Damage damage;
    Loader loader;
    friend void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.damage.name << " met by " << c.loader.name; }
};

std::vector<DamageCase> damage_cases() {
    std::vector<DamageCase> cases;
    for (const Damage& damage : damages())
        for (const Loader& loader : loaders()) cases.push_back({damage, loader});
    return cases;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class DamagedState : public StateFile, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedState, IsSaidOnceKeptBesideAndTheNextRunsStartAfresh) {
    if (GetParam().damage.needs_root && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    fs::create_directories(folder);
    const fs::path state_file = folder / "state.json";
    GetParam().damage.make(state_file);
    const bool was_folder = fs::is_directory(state_file);
    const std::string damaged_bytes = was_folder ? "" : testing::read_file(state_file);

    const std::string said = GetParam().loader.load(*this);
    EXPECT_EQ(occurrences(said, GetParam().damage.text), 1u) << said;

    // The damaged bytes are kept beside, under a name no loader reads.
    const fs::path aside = folder / "state.json.damaged";
    if (was_folder) EXPECT_EQ(testing::read_file(aside / "inner" / "kept"), "k");
    else EXPECT_EQ(testing::read_file(aside), damaged_bytes);

    // The next cycle asks the release service again and stages the update.
    const int asked_before = release_requests();
    const ChildEnd next = wait_child(start_cycle("next-cycle"));
    EXPECT_EQ(next.exit_code, 0) << next.error;
    EXPECT_EQ(release_requests(), asked_before + 1);
    EXPECT_NE(next.output.find(R"("appUpdateError": null)"), std::string::npos) << next.output;
    EXPECT_TRUE(state().readyUpdate.has_value());

    // The identity command answers, with the seed that is now on disk, and the damage stays kept.
    auto id = services::notification_installation_id_get(desktop);
    ASSERT_TRUE(id) << id.message();
    EXPECT_EQ(*id, services::installation_test_id_derive(state().rolloutSeed));
    if (!was_folder) EXPECT_EQ(testing::read_file(aside), damaged_bytes);
}

INSTANTIATE_TEST_SUITE_P(KindsAndLoaders, DamagedState, ::testing::ValuesIn(damage_cases()), [](const auto& info) {
    return std::string(info.param.damage.name) + "_" + info.param.loader.name;
});

// ---------------------------------------------------------------------------------------------
// Two programs, one state file

// A launch that fails, after `meanwhile` ran: the desktop start is then between its save of the
// attempt and its save of the failure.
class LaunchThatFails : public platform::ProcessRunner {
public:
    explicit LaunchThatFails(std::function<void()> meanwhile) : meanwhile_(std::move(meanwhile)) {}
    Result<platform::ProcessOutput> run(const platform::ProcessRequest&) override { return make_error("not used"); }
    Result<void> start_detached(const platform::ProcessRequest&) override {
        meanwhile_();
        return make_error("hazır NSIS installer başlatılamadı: Exec format error (os error 8)");
    }

private:
    std::function<void()> meanwhile_;
};

struct Interleaving {
    const char* name;
    // Runs one writer held between its load and its save while the other loads and saves, then
    // checks every member either of them meant to set.
    std::function<void(StateFile&)> run;
    friend void PrintTo(const Interleaving& i, std::ostream* out) { *out << i.name; }
};

// The agent's cycle, held at `path` (its release request, between the update check's load and
// save; or its content request, between the cycle's own load and save), while `meanwhile` runs.
void with_cycle_held_at(StateFile& t, const char* path, testing::Reply reply, const std::function<void()>& meanwhile) {
    t.service.on(path, t.held.handler(std::move(reply)));
    const Child cycle = t.start_cycle("held-cycle");
    ASSERT_TRUE(t.held.wait_for_arrival()) << "the cycle never reached " << path;
    meanwhile();
    t.held.let_go();
    const ChildEnd end = wait_child(cycle);
    EXPECT_EQ(end.exit_code, 0) << end.error;
}

// A desktop start launches the staged installer while the cycle waits at `path`: for the release
// (the update check then stages the same release again) or for the content.
std::function<void(StateFile&)> desktop_start_while_the_cycle_waits_at(const char* path) {
    return [path](StateFile& t) {
        ASSERT_TRUE(t.check().ok());
        const bool release = std::string_view(path) == StateFile::kReleasePath;
        std::uint64_t attempt_at = 0;
        with_cycle_held_at(t, path, release ? testing::Reply::text(t.signed_release()) : testing::Reply::text("", 503),
                           [&] {
                               auto started = t.desktop_start();
                               ASSERT_TRUE(started.ok() && *started) << error_of(started);
                               attempt_at = t.state().lastApplyAttemptUnix.value_or(0);
                           });
        // The launch stays counted. A check that stages the same release again leaves the result it
        // had loaded as it was: no change of its own over the launch's.
        const MaintenanceState after = t.state();
        EXPECT_EQ(after.applyAttempts, 1);
        EXPECT_EQ(after.lastApplyAttemptUnix, attempt_at);
        EXPECT_EQ(after.lastResult, "apply-installer-launching");
        ASSERT_TRUE(after.readyUpdate.has_value());
        EXPECT_EQ(after.readyUpdate->releaseId, StateFile::kReleaseId);
        EXPECT_EQ(after.lastNotificationResult, "notification-check-failed");
        EXPECT_TRUE(after.lastNotificationCheckUnix.has_value());
    };
}

const std::vector<Interleaving>& interleavings() {
    static const std::vector<Interleaving> all{
        {"desktop_start_applies_while_the_cycle_waits_for_content",
         desktop_start_while_the_cycle_waits_at(kContentPath)},
        {"desktop_start_applies_while_the_update_check_waits_for_the_release",
         desktop_start_while_the_cycle_waits_at(StateFile::kReleasePath)},
        {"identity_first_use_while_the_update_check_waits_for_the_release",
         [](StateFile& t) {
             std::string id;
             with_cycle_held_at(t, StateFile::kReleasePath, testing::Reply::text(t.signed_release()), [&] {
                 auto answered = services::notification_installation_id_get(t.desktop);
                 ASSERT_TRUE(answered) << answered.message();
                 id = *answered;
             });
             const MaintenanceState after = t.state();
             EXPECT_EQ(services::installation_test_id_derive(after.rolloutSeed), id);
             EXPECT_EQ(after.lastResult, "staged-ready-to-apply");
             EXPECT_TRUE(after.readyUpdate.has_value());
             EXPECT_EQ(services::notification_installation_id_get(t.desktop).value(), id);
         }},
        {"a_cycle_stages_another_release_while_the_desktop_start_launches",
         [](StateFile& t) {
             ASSERT_TRUE(t.check().ok());
             const std::string newer = "helmdeck-1.2.27-stable";
             LaunchThatFails launch([&] {
                 t.publish([&](testing::ReleaseDocument& doc) {
                     doc.set("payload.releaseId", newer).set("payload.version", "1.2.27");
                 });
                 const ChildEnd cycle = wait_child(t.start_cycle("staging-cycle"));
                 EXPECT_EQ(cycle.exit_code, 0) << cycle.error;
             });
             auto started = maintenance::apply_staged_update_before_gui(t.folder, parse_semver("1.2.25").value(),
                                                                        t.context, launch);
             ASSERT_FALSE(started.ok());
             // The newer release was staged after the launch was counted: its counter starts afresh.
             const MaintenanceState after = t.state();
             ASSERT_TRUE(after.readyUpdate.has_value());
             EXPECT_EQ(after.readyUpdate->releaseId, newer);
             EXPECT_EQ(after.applyAttempts, 0);
             EXPECT_FALSE(after.lastApplyAttemptUnix.has_value());
             EXPECT_EQ(after.lastResult, "apply-installer-launch-failed");
             EXPECT_TRUE(after.lastNotificationCheckUnix.has_value());
         }},
    };
    return all;
}

class TwoPrograms : public StateFile, public ::testing::WithParamInterface<Interleaving> {};

TEST_P(TwoPrograms, NoWriterUndoesTheOthersChange) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Interleavings, TwoPrograms, ::testing::ValuesIn(interleavings()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velko::reliability
