// A firmware update end to end through the test build's harness, against the simulated handbrake in
// place of hidapi (LD_PRELOAD) and the release the local maker service publishes: the check offers
// slot B's package, and the install writes it, restarts into it and confirms its health.
#include "core/json.h"
#include "core/rfc3339.h"
#include "program_run.h"
#include "published_release.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velko::testing {
namespace {

class FirmwareInstallEndToEnd : public ::testing::Test, public PublishedFirmwareRelease {};

std::vector<json::Value> answer_lines(const std::string& output) {
    std::vector<json::Value> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        auto value = json::parse_value(line);
        EXPECT_TRUE(value.ok()) << line;
        if (value) lines.push_back(std::move(value).value());
    }
    return lines;
}

TEST_F(FirmwareInstallEndToEnd, CheckOffersSlotBAndTheInstallConfirmsIt) {
    // The harness runs on the real clock.
    const auto now = unix_now();
    set_member(document, "payload.publishedAt", format_rfc3339(datetime_from_unix(now - 86400)));
    set_member(document, "payload.expiresAt", format_rfc3339(datetime_from_unix(now + 30 * 86400)));
    publish();

    TempDir dir;
    const auto scenario = dir.path() / "scenario.json";
    std::ofstream(scenario) << R"({"schemaVersion":"velko-test-handbrake-scenario/v1","identity":{"firmware":[1,4,0]},)"
                               R"("slots":{"scheme":2,"limit":56},"bootloader":{"enumeratesAfterMs":100,"restartTakesMs":300}})";
    const auto o = order();
    const std::string calls =
        "{\"command\":\"zarn_check_firmware_update\",\"args\":{}}\n"
        "{\"command\":\"zarn_install_firmware_update\",\"args\":{\"request\":{\"packageUrl\":\"" + o.packageUrl +
        "\",\"sha256\":\"" + *o.sha256 + "\",\"latestVersion\":\"v1.5.0\",\"channel\":\"stable\"}}}\n";
    auto run = run_program(dir.path(), VELKO_TEST_DISPATCH,
                           {"--port", std::to_string(service.port()), "--ca", service.ca_file().string()}, calls,
                           {"LOCALAPPDATA=" + dir.path().string(), "LD_PRELOAD=" VELKO_TEST_HIDAPI_SIM,
                            "VELKO_TEST_HANDBRAKE_SCENARIO=" + scenario.string()});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    const auto lines = answer_lines(run.standard_output);
    ASSERT_EQ(lines.size(), 2u) << run.standard_output;

    const json::Value* check = lines[0].find("ok");
    ASSERT_NE(check, nullptr) << run.standard_output;
    EXPECT_EQ(json::to_compact(*check->find("updateAvailable")), "true") << run.standard_output;
    EXPECT_EQ(check->find("packageUrl")->as_string(), package_url("slot_b"));
    EXPECT_EQ(check->find("sha256")->as_string(), *o.sha256);

    const json::Value* install = lines[1].find("ok");
    ASSERT_NE(install, nullptr) << run.standard_output;
    EXPECT_EQ(json::to_compact(*install),
              "{\"ok\":true,\"version\":\"v1.5.0\",\"previousSlot\":1,\"targetSlot\":2,\"activeSlot\":2,"
              "\"confirmed\":true,\"rolledBack\":false,\"bytesWritten\":" + std::to_string(slot_b.transport.size()) +
                  ",\"crc32\":" + json::to_compact(*install->find("crc32")) +
                  ",\"status\":\"Firmware güncellemesi Slot B üzerinde sağlık kontrolüyle doğrulandı.\",\"error\":null}");
}

}  // namespace
}  // namespace velko::testing
