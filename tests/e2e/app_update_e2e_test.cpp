// An app update end to end through the test build's programs: the harness checks and stages the
// release the local maker service publishes, and the next desktop start hands it to the installer
// before any window exists (no display is even offered to it).
#include "core/fs.h"
#include "core/rfc3339.h"
#include "maintenance/app_update_fixture.h"
#include "maintenance/maintenance_state.h"
#include "platform/process.h"

#include <chrono>
#include <fstream>

#include <gmock/gmock.h>

namespace velko::maintenance {
namespace {

class AppUpdateEndToEnd : public AppUpdateFixture {
protected:
    // The programs run on the real clock: the release is current now.
    void publish_current() {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        publish([&](testing::ReleaseDocument& doc) {
            doc.set("payload.publishedAt", format_rfc3339(datetime_from_unix(now - 86400)))
                .set("payload.expiresAt", format_rfc3339(datetime_from_unix(now + 30 * 86400)));
        });
    }

    // Runs `program arguments...` with only LOCALAPPDATA (and `extra`) for a home, no display, and
    // `input` on its standard input.
    platform::ProcessOutput run(const std::string& program, const std::vector<std::string>& arguments,
                                const std::string& input, const std::vector<std::string>& extra = {}) {
        const auto input_file = dir.path() / "input.txt";
        std::ofstream(input_file) << input;
        std::vector<std::string> args = {"-i", "PATH=/usr/bin:/bin", "LOCALAPPDATA=" + dir.path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" <\"$f\"", "sh", input_file.string(), program});
        args.insert(args.end(), arguments.begin(), arguments.end());
        auto output = platform::system_process_runner().run({"/usr/bin/env", args, std::nullopt});
        EXPECT_TRUE(output.ok()) << output.message();
        return output ? output.value() : platform::ProcessOutput{-1, {}, {}};
    }

    std::filesystem::path real_folder() const { return maintenance_dir(environment).value(); }
};

TEST_F(AppUpdateEndToEnd, HarnessStagesTheReleaseAndTheNextStartHandsItToTheInstaller) {
    publish_current();
    auto check = run(VELKO_TEST_DISPATCH, {"--port", std::to_string(service.port()), "--ca", service.ca_file().string()},
                     "{\"command\":\"app_update_check\"}\n");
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

}  // namespace
}  // namespace velko::maintenance
