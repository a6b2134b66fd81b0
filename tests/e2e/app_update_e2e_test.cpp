// An app update end to end through the test build's programs: the harness checks and stages the
// release the local maker service publishes, and the next desktop start hands it to the installer
// before any window exists (no display is even offered to it).
#include "core/fs.h"
#include "core/rfc3339.h"
#include "maintenance/maintenance_state.h"
#include "platform/process.h"
#include "test_build_programs.h"

#include <gmock/gmock.h>

namespace velko::maintenance {
namespace {

using AppUpdateEndToEnd = testing::TestBuildPrograms;

TEST_F(AppUpdateEndToEnd, HarnessStagesTheReleaseAndTheNextStartHandsItToTheInstaller) {
    publish_current();
    auto check = run(VELKO_TEST_DISPATCH, dispatch_arguments(), "{\"command\":\"app_update_check\"}\n");
    EXPECT_EQ(check.standard_output,
              "{\"ok\":{\"checked\":true,\"updateStaged\":true,\"version\":\"1.2.26\",\"status\":\"staged-ready-to-apply\"}}\n")
        << check.standard_error;

    const auto log = dir.path() / "launches.txt";
    auto start = run(VELKO_TEST_DESKTOP, {}, "", {"VELKO_TEST_LAUNCH_LOG=" + log.string()});
    EXPECT_EQ(start.exit_code, 0) << start.standard_error;
    auto launches = fs::read_bounded(log, 4096);
    ASSERT_TRUE(launches.ok()) << launches.message();
    // The installer is started from the file that was hashed, by its open descriptor.
    EXPECT_THAT(launches.value().bytes, ::testing::MatchesRegex("/proc/self/fd/[0-9]+\t/P\t/R\t/UPDATE\t/ARGS\n"));
    EXPECT_EQ(load_maintenance_state(real_folder(), context.platform).value().lastResult, "apply-installer-launching");
}

// The programs take the maintenance mutex in the test's own namespace: a holder there stops the
// check, while whatever holds the user's mutex on this machine plays no part.
TEST_F(AppUpdateEndToEnd, TheChecksMutexIsTheTestsOwn) {
    publish_current();
    auto held = platform::named_mutexes_in(dir.path().string());
    auto guard = acquire_agent_mutex(*held);
    ASSERT_TRUE(guard) << guard.message();
    auto check = run(VELKO_TEST_DISPATCH, dispatch_arguments(), "{\"command\":\"app_update_check\"}\n");
    EXPECT_EQ(check.standard_output, "{\"error\":\"bakım ajanının başka bir örneği çalışıyor\"}\n") << check.standard_error;
}

}  // namespace
}  // namespace velko::maintenance
