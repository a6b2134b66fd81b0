// The install's quit guard in the program's own window: the test publishes the release, and each
// phase of the install is held until the script has tried to close the window in it (the download by
// the service here, the others by the simulated handbrake's holds); the script
// (firmware_window_e2e.sh) runs the program under a window manager and checks the rest.
#include "core/json.h"
#include "core/rfc3339.h"
#include "program_run.h"
#include "published_release.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace velko::testing {
namespace {

class FirmwareInstallWindow : public ::testing::Test, public PublishedFirmwareRelease {};

TEST_F(FirmwareInstallWindow, NoQuitDuringAnInstallAndAKilledOneLeavesAHandbrakeTheNextStartFinds) {
    const auto now = unix_now();
    set_member(document, "payload.publishedAt", format_rfc3339(datetime_from_unix(now - 86400)));
    set_member(document, "payload.expiresAt", format_rfc3339(datetime_from_unix(now + 30 * 86400)));
    publish();
    TempDir dir;
    // Each phase's hold lasts while its file exists; `<file>.held` says it has begun.
    const auto hold = [&](const char* name) { return (dir.path() / (std::string("hold-") + name)).string(); };
    const std::string download = hold("download");
    service.on("/fw/slot_b.zip", [this, download](const RecordedRequest&) {
        std::ofstream(download + ".held").put('\n');
        while (std::filesystem::exists(download)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Reply::text(slot_b.bytes);
    });
    struct Phase {
        const char* name;
        const char* file;
        int command = -1;  // the device holds the count-th write of it; -1: the service holds
        int count = 0;
    };
    const std::vector<Phase> phases = {
        {"the download", "download"},
        {"after the hand-over", "hand-over", 0xA0, 1},
        {"writing", "writing", 0xA2, 3},
        {"the health check", "health-check", 0xA0, 2},
    };
    json::Value listed = json::Value::array({});
    std::string holds;
    for (const Phase& phase : phases) {
        std::ofstream(hold(phase.file)).put('\n');
        listed.push(json::Value::object().add("phase", phase.name).add("file", hold(phase.file)));
        if (phase.command < 0) continue;
        holds += std::string(holds.empty() ? "" : ",") + R"({"command":)" + std::to_string(phase.command) +
                 R"(,"count":)" + std::to_string(phase.count) + R"(,"file":)" +
                 json::to_compact(json::Value(hold(phase.file))) + "}";
    }
    const auto phase_list = dir.path() / "phases.json";
    std::ofstream(phase_list) << json::to_compact(listed);

    const auto scenario = dir.path() / "scenario.json";
    const auto state = dir.path() / "handbrake-state.json";
    const auto log = dir.path() / "handbrake.log";
    std::ofstream(scenario) << R"({"schemaVersion":"velko-test-handbrake-scenario/v1","identity":{"firmware":[1,4,0]},)"
                               R"("slots":{"scheme":2,"limit":56},"latencyMs":40,)"
                               R"("bootloader":{"enumeratesAfterMs":100,"restartTakesMs":300},"stateFile":)"
                            << json::to_compact(json::Value(state.string())) << R"(,"log":)"
                            << json::to_compact(json::Value(log.string())) << R"(,"holds":[)" << holds << "]}";
    const std::string command = "VELKO_TEST_MAKER_PORT=" + std::to_string(service.port()) + " VELKO_TEST_MAKER_CA='" +
                                service.ca_file().string() + "' bash '" VELKO_TEST_WINDOW_SCRIPT "' '" VELKO_TEST_PROGRAM
                                "' '" VELKO_TEST_WM_CLOSE "' '" VELKO_TEST_HIDAPI_SIM "' '" VELKO_TEST_SCRIPT_PRELOAD
                                "' '" + scenario.string() + "' '" + state.string() + "' '" + log.string() + "' '" +
                                phase_list.string() + "'";
    const int status = std::system(command.c_str());
    for (const Phase& phase : phases) std::filesystem::remove(hold(phase.file));  // a script that ended early
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "the script could not start a display";
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace velko::testing
