/*
 * Covers starting a staged update before the GUI opens. ApplyFixture stages release 1.2.26 through
 * a real check, a test then alters the state, the files or the clock, and apply() runs with a
 * runner that records starts instead of making them. The assertions follow the steps of apply:
 * drop an update that is no longer newer, stop at the launch limit, check document and files
 * again, save the attempt, start the installer. The saved state is compared as well as the result,
 * because the next start works from it.
 */
#include <sys/resource.h>
#include "support/maintenance_folder.h"

#include <csignal>
#include <fstream>
#include <sstream>

#include "app_update_fixture.h"
#include "support/file_helpers.h"
#include "core/sha256.h"
#include "maintenance/apply_staged_update.h"

namespace velko::maintenance {
namespace {

using testing::read_file;

namespace fs = std::filesystem;
using testing::Reply;


// Records each start and what the started file held at that moment.
class CapturingRunner : public platform::ProcessRunner {
public:
    // Answers with empty output and records nothing; the tests look at detached starts only.
    Result<platform::ProcessOutput> run(const platform::ProcessRequest&) override { return platform::ProcessOutput{}; }
    Result<void> start_detached(const platform::ProcessRequest& request) override {
        requests.push_back(request);
        // Read at the moment of the start, so a test sees the bytes that would have run even if
        // the file changes later.
        started_bytes.push_back(read_file(request.program));
        // Comes after the recording, so a start that fails still appears in requests.
        if (failure) return Error(*failure);
        return {};
    }
    std::vector<platform::ProcessRequest> requests;
    std::vector<std::string> started_bytes;
    // When set, start_detached fails with this text.
    std::optional<std::string> failure;
};

class ApplyFixture : public AppUpdateFixture {
protected:
    void SetUp() override {
        publish();
        // Every test of this fixture begins with an update recorded in state.json and its files in
        // staging. A failed assertion here keeps the test body from running.
        auto staged = check();
        ASSERT_TRUE(staged.ok()) << staged.message();
    }
    Result<bool> apply(std::string_view running = "1.2.25") {
        return apply_staged_update_before_gui(folder, parse_semver(running).value(), context, runner);
    }
    // Loads the saved state, edits it and writes it back, so that apply() meets the change as it
    // would meet one on disk.
    void change_state(const std::function<void(MaintenanceState&)>& change) {
        auto s = state();
        change(s);
        ASSERT_TRUE(testing::write_state_file(folder, s).ok());
    }
    std::string installer_path() const { return staging(std::string(kReleaseId) + ".installer.exe").string(); }
    std::string artifact_path() const { return staging(std::string(kReleaseId) + ".ready").string(); }
    CapturingRunner runner;
};

TEST_F(AppUpdateFixture, NothingStagedStartsNothingAndWritesNothing) {
    CapturingRunner runner;
    auto result = apply_staged_update_before_gui(folder, parse_semver("1.2.25").value(), context, runner);
    ASSERT_TRUE(result.ok()) << result.message();
    // An ok result holding false means that there was nothing to start; true means that an
    // installer was launched.
    EXPECT_FALSE(*result);
    EXPECT_FALSE(fs::exists(folder / "state.json"));
}

TEST_F(ApplyFixture, StartsTheVerifiedInstallerWithItsArguments) {
    // Two launches already counted, so the next one is the third and last that is allowed.
    change_state([](auto& s) { s.applyAttempts = 2; });
    auto result = apply();
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_TRUE(*result);
    ASSERT_EQ(runner.requests.size(), 1u);
    EXPECT_EQ(runner.requests[0].arguments, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
    // The program started holds exactly the published bytes.
    EXPECT_EQ(runner.started_bytes[0], artifact);
    auto after = state();
    EXPECT_EQ(after.applyAttempts, 3);
    EXPECT_EQ(after.lastApplyAttemptUnix, unix_now(clock));
    EXPECT_EQ(after.lastResult, "apply-installer-launching");
    // A launch does not clear the update. It stays recorded until a later start finds the running
    // version no older than it, as AnUpdateNoLongerNewerIsDropped shows.
    EXPECT_TRUE(after.readyUpdate.has_value());

    // Three launches made: from now on the update waits for another release.
    auto deferred = apply();
    ASSERT_TRUE(deferred.ok());
    // Reaching the limit is not an error. The count stays at 3 and nothing more is started, but
    // the new lastResult is saved.
    EXPECT_FALSE(*deferred);
    EXPECT_EQ(state().lastResult, "apply-deferred-retry-limit");
    EXPECT_EQ(state().applyAttempts, 3);
    EXPECT_TRUE(state().readyUpdate.has_value());
    EXPECT_EQ(runner.requests.size(), 1u);
}

// Staging removes the files of the releases staged before; what the next start applies, the one
// recorded last, is whole: checked again from its files and started.
TEST_F(ApplyFixture, TheReleaseStagedLastIsStartedAfterTheOthersWereRemoved) {
    // SetUp staged 1.2.26; this stages 1.2.27 and then 1.2.28, which is the version expected
    // below.
    for (int n = 2; n <= 3; ++n) {
        publish_in_series(n);
        auto staged = check();
        ASSERT_TRUE(staged.ok()) << staged.message();
    }
    auto result = apply();
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_TRUE(*result);
    ASSERT_EQ(runner.started_bytes.size(), 1u);
    EXPECT_EQ(runner.started_bytes[0], artifact);
    EXPECT_EQ(state().readyUpdate->version, "1.2.28");
    EXPECT_EQ(state().lastResult, "apply-installer-launching");
}

TEST_F(ApplyFixture, AnUpdateNoLongerNewerIsDropped) {
    // The running version equals the staged one, and equal does not count as newer.
    auto result = apply("1.2.26");
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_FALSE(*result);
    auto after = state();
    EXPECT_EQ(after.lastResult, "ready-update-already-current");
    EXPECT_FALSE(after.readyUpdate.has_value());
    EXPECT_TRUE(runner.requests.empty());
}

// Each case spoils one thing in a freshly staged update. The checks are exact: digests compare
// case-sensitively, and a zero installer size is refused. Whatever the fault, the update is
// dropped from the state, so the next start does not meet it again.
TEST_F(ApplyFixture, FailedChecksDropTheStagedUpdate) {
    struct Case {
        const char* what;
        std::function<void()> change;
        // Empty where just the failure is asserted and not its wording.
        std::string message;
    } cases[] = {
        {"no document", [this] { change_state([](auto& s) { s.readyUpdate->releaseEnvelope.reset(); }); },
         "hazır güncellemede imzalı release zarfı yok"},
        {"expired since staging",
         [this] { clock.set_unix_seconds(unix_seconds(parse_rfc3339("2026-04-02T00:00:00Z").value())); },
         "release zarfının süresi dolmuş"},
        {"document changed", [this] { change_state([](auto& s) { s.readyUpdate->releaseEnvelope->payload.releaseNotes = "x"; }); },
         ""},
        {"artifact digest", [this] { change_state([](auto& s) { s.readyUpdate->artifactSha256[0] ^= 1; }); },
         "hazır güncelleme state'i imzalı release zarfıyla eşleşmiyor"},
        {"upper-case installer digest",
         [this] { change_state([](auto& s) { for (auto& c : s.readyUpdate->installerSha256) c = static_cast<char>(std::toupper(c)); }); },
         "hazır güncelleme state'i imzalı release zarfıyla eşleşmiyor"},
        {"no installer size", [this] { change_state([](auto& s) { s.readyUpdate->installerSize = 0; }); },
         "hazır güncelleme state'i imzalı release zarfıyla eşleşmiyor"},
        {"artifact copied outside staging",
         [this] {
             // The copy has the right bytes, so its location outside staging is the one thing
             // wrong with it.
             fs::copy_file(artifact_path(), dir.path() / "copy.ready");
             change_state([this](auto& s) { s.readyUpdate->artifactPath = (dir.path() / "copy.ready").string(); });
         },
         "hazır artifact izinli staging yolunun dışında"},
        {"artifact missing", [this] { fs::remove(artifact_path()); },
         "hazır güncelleme yolu doğrulanamadı: No such file or directory (os error 2)"},
        {"artifact changed", [this] { std::ofstream(artifact_path(), std::ios::binary | std::ios::in) << "MZ!"; },
         "artifact SHA-256 eşleşmiyor"},
        {"installer type", [this] { change_state([](auto& s) { s.readyUpdate->installerType = "msi"; }); },
         "hazır installer yolu veya türü state ile eşleşmiyor"},
        {"installer digest", [this] { change_state([](auto& s) { s.readyUpdate->installerSha256 = std::string(64, 'b'); }); },
         "hazır installer boyut/hash doğrulamasını geçemedi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(folder / "state.json");
        fs::remove_all(folder / "staging");
        // An earlier case moves the clock past the expiry of the release. It has to be set back
        // before check(), which would otherwise refuse the document.
        clock.set_unix_seconds(unix_seconds(parse_rfc3339("2026-03-10T00:00:00Z").value()));
        ASSERT_TRUE(check().ok());
        // Runs after staging, so the fault appears between the check and the start. The changed
        // artifact is opened without truncation: its third byte becomes an exclamation mark while
        // the length stays 1000, which is why the digest is what fails.
        c.change();
        auto result = apply();
        ASSERT_FALSE(result.ok());
        if (!c.message.empty()) {
            EXPECT_EQ(result.message(), c.message);
        }
        auto after = state();
        EXPECT_EQ(after.lastResult, "apply-validation-failed");
        EXPECT_FALSE(after.readyUpdate.has_value());
        // Validation comes before counting, so a refused update uses up no launch.
        EXPECT_EQ(after.applyAttempts, 0);
    }
    EXPECT_TRUE(runner.requests.empty());
}

TEST_F(ApplyFixture, AReplacedInstallerIsMadeAgainFromTheArtifact) {
    // Here the state is intact and only the file is wrong, so the start can recover: the installer
    // is written again from the .ready artifact. A wrong digest in the state, as in the table
    // above, is refused instead.
    std::ofstream(installer_path(), std::ios::binary | std::ios::trunc) << "MZ something else entirely";
    auto result = apply();
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_TRUE(*result);
    EXPECT_EQ(runner.started_bytes.at(0), artifact);
}

TEST_F(ApplyFixture, LaunchFailuresAreCountedAndSaved) {
    runner.failure = "Exec format error (os error 8)";
    auto result = apply();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "hazır NSIS installer başlatılamadı: Exec format error (os error 8)");
    EXPECT_EQ(state().lastResult, "apply-installer-launch-failed");
    // The attempt counts although nothing ran. The update is kept as well, so it can be tried
    // again until the limit is reached.
    EXPECT_EQ(state().applyAttempts, 1);
    EXPECT_TRUE(state().readyUpdate.has_value());

    // This machine cannot run a Windows installer: the real launcher says so.
    auto real = apply_staged_update_before_gui(folder, parse_semver("1.2.25").value(), context,
                                               platform::system_process_runner());
    ASSERT_FALSE(real.ok());
    EXPECT_TRUE(real.message().starts_with("hazır NSIS installer başlatılamadı: ")) << real.message();
    // The second failed launch adds to the same saved count, from 1 to 2.
    EXPECT_EQ(state().applyAttempts, 2);
}

// Files may grow to `bytes` while it lives (root ignores permissions, a size limit binds everyone).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The default action of SIGXFSZ ends the process. With the signal ignored, a write past
        // the limit fails with an error that the code under test can report.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can
        // raise the soft one again in the destructor.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // Restored after the limit, so no write can meet the low limit with the default action
        // back in force.
        std::signal(SIGXFSZ, previous_);
    }

private:
    // The limit found at construction, put back by the destructor.
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(ApplyFixture, AStateThatCannotBeSavedStartsNothing) {
    const std::string before = read_file(folder / "state.json");
    // Room for the installer made again from the artifact, none for the longer state.
    ASSERT_GT(before.size(), artifact.size());
    // Declared outside the block so that the limit is lifted before the assertions run and the
    // state file is read again.
    Result<bool> result = false;
    {
        FileSizeLimit limit(artifact.size());
        result = apply();
    }
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.message().starts_with("state yazılamadı: ")) << result.message();
    // The attempt is saved before the installer is started, so a failed save prevents the start.
    // Otherwise launches could go uncounted and pass the limit.
    EXPECT_TRUE(runner.requests.empty());
    // The failed write leaves the earlier state complete, not cut off at the limit.
    EXPECT_EQ(read_file(folder / "state.json"), before);
}

TEST_F(AppUpdateFixture, AnMsiInstallerIsCountedButNeverStarted) {
    // The explicit length takes exactly the eight leading bytes, giving an artifact of 508 bytes
    // that does not begin with MZ. It is replaced before publish(), so the release describes these
    // bytes.
    artifact = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(500, 'm');
    publish();
    // Staging accepts this kind of installer; the refusal comes only when it is to be started.
    ASSERT_TRUE(check().ok());
    CapturingRunner runner;
    auto result = apply_staged_update_before_gui(folder, parse_semver("1.2.25").value(), context, runner);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "otomatik uygulama yalnız doğrulanmış NSIS installer için açık");
    EXPECT_EQ(state().lastResult, "apply-installer-launch-failed");
    // The type is refused after the attempt has been counted and saved, so such an update also
    // moves toward the retry limit.
    EXPECT_EQ(state().applyAttempts, 1);
    EXPECT_TRUE(runner.requests.empty());
}

TEST_F(AppUpdateFixture, AnUnreadableStagedVersionSavesNothing) {
    MaintenanceState s = new_maintenance_state(folder, context.platform);
    s.readyUpdate = ReadyAppUpdate{};
    // Not a semantic version, so it cannot be compared with the running one.
    s.readyUpdate->version = "v2";
    ASSERT_TRUE(testing::write_state_file(folder, s).ok());
    const std::string before = read_file(folder / "state.json");
    CapturingRunner runner;
    auto result = apply_staged_update_before_gui(folder, parse_semver("1.2.25").value(), context, runner);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "hazır güncelleme sürümü semver değil");
    // The whole file is compared: this error returns before lastResult or the count is touched,
    // and the update remains recorded, unlike after a failed validation.
    EXPECT_EQ(read_file(folder / "state.json"), before);
}

}  // namespace
}  // namespace velko::maintenance
