// The install's quit guard in the program's own window: the test publishes the release and holds
// the package download for a while, so the first close lands before the hand-over; the script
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
#include <thread>

namespace velko::testing {
namespace {

class FirmwareInstallWindow : public ::testing::Test, public PublishedFirmwareRelease {};

TEST_F(FirmwareInstallWindow, NoQuitDuringAnInstallAndAKilledOneLeavesAHandbrakeTheNextStartFinds) {
    const auto now = unix_now();
    set_member(document, "payload.publishedAt", format_rfc3339(datetime_from_unix(now - 86400)));
    set_member(document, "payload.expiresAt", format_rfc3339(datetime_from_unix(now + 30 * 86400)));
    publish();
    service.on("/fw/slot_b.zip", [this](const RecordedRequest&) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return Reply::text(slot_b.bytes);
    });

    TempDir dir;
    const auto scenario = dir.path() / "scenario.json";
    const auto state = dir.path() / "handbrake-state.json";
    const auto log = dir.path() / "handbrake.log";
    std::ofstream(scenario) << R"({"schemaVersion":"velko-test-handbrake-scenario/v1","identity":{"firmware":[1,4,0]},)"
                               R"("slots":{"scheme":2,"limit":56},"latencyMs":40,)"
                               R"("bootloader":{"enumeratesAfterMs":100,"restartTakesMs":300},"stateFile":)"
                            << json::to_compact(json::Value(state.string())) << R"(,"log":)"
                            << json::to_compact(json::Value(log.string())) << "}";
    const std::string command = "VELKO_TEST_MAKER_PORT=" + std::to_string(service.port()) + " VELKO_TEST_MAKER_CA='" +
                                service.ca_file().string() + "' bash '" VELKO_TEST_WINDOW_SCRIPT "' '" VELKO_TEST_PROGRAM
                                "' '" VELKO_TEST_WM_CLOSE "' '" VELKO_TEST_HIDAPI_SIM "' '" VELKO_TEST_SCRIPT_PRELOAD
                                "' '" + scenario.string() + "' '" + state.string() + "' '" + log.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace velko::testing
