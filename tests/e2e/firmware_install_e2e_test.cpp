// A firmware update end to end through the test build's harness, against the simulated handbrake in
// place of hidapi (LD_PRELOAD) and the release the local maker service publishes: the check offers
// slot B's package, and the install writes it, restarts into it and confirms its health. A harness
// killed at each phase of an install leaves a handbrake that the next start finds running.
#include "core/json.h"
#include "core/rfc3339.h"
#include "program_run.h"
#include "published_release.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The harness runs on the real clock.
void publish_for_now(FirmwareInstallEndToEnd& release) {
    const auto now = unix_now();
    set_member(release.document, "payload.publishedAt", format_rfc3339(datetime_from_unix(now - 86400)));
    set_member(release.document, "payload.expiresAt", format_rfc3339(datetime_from_unix(now + 30 * 86400)));
    release.publish();
}

TEST_F(FirmwareInstallEndToEnd, CheckOffersSlotBAndTheInstallConfirmsIt) {
    publish_for_now(*this);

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

// The simulated handbrake's log: one JSON object per line.
std::vector<json::Value> read_log(const std::filesystem::path& file) {
    std::vector<json::Value> entries;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (auto value = json::parse_value(line)) entries.push_back(std::move(value).value());
    return entries;
}

int written(const std::vector<json::Value>& log, std::uint8_t command) {
    int n = 0;
    for (const json::Value& e : log)
        if (e.find("kind")->as_string() == "write" && e.find("command")->as_number().as_unsigned() == command) ++n;
    return n;
}

// The test build's harness in the background, its standard input fed from a file, until it is killed.
class RunningHarness {
public:
    RunningHarness(const std::filesystem::path& input, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment) {
        pid_ = fork();
        if (pid_ != 0) return;
        const int in = open(input.c_str(), O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        std::vector<char*> argv, envp;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ~RunningHarness() { kill_now(); }
    void kill_now() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A phase is held, not raced: the device keeps the `count`-th write of `command` (from the harness's
// start) waiting until the kill; the download is held by the service instead.
struct QuitPhase {
    const char* name;
    bool in_bootloader;  // where the kill leaves the device
    bool on_trial;       // the new image running, not yet confirmed
    int command;         // -1: the download
    int count;
};

void PrintTo(const QuitPhase& phase, std::ostream* out) { *out << phase.name; }

class KilledInstall : public FirmwareInstallEndToEnd, public ::testing::WithParamInterface<QuitPhase> {};

TEST_P(KilledInstall, NextStartFindsTheHandbrakeRunningItsApplication) {
    const QuitPhase& phase = GetParam();
    publish_for_now(*this);
    // The download waits until the kill, so the first phase is one the install cannot run past.
    std::atomic<bool> hold{phase.command < 0};
    service.on("/fw/slot_b.zip", [&](const RecordedRequest&) {
        while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Reply::text(slot_b.bytes);
    });

    TempDir dir;
    const auto scenario = dir.path() / "scenario.json";
    const auto state = dir.path() / "handbrake-state.json";
    const auto first_log = dir.path() / "first.log";
    const auto second_log = dir.path() / "second.log";
    const auto hold_file = dir.path() / "hold";
    const auto write_scenario = [&](const std::filesystem::path& log, bool holding) {
        std::ofstream(scenario) << R"({"schemaVersion":"velko-test-handbrake-scenario/v1","identity":{"firmware":[1,4,0]},)"
                                   R"("slots":{"scheme":2,"limit":56},"latencyMs":3,)"
                                   R"("bootloader":{"enumeratesAfterMs":100,"restartTakesMs":300},"stateFile":)"
                                << json::to_compact(json::Value(state.string())) << R"(,"log":)"
                                << json::to_compact(json::Value(log.string()))
                                << (holding ? R"(,"holds":[{"command":)" + std::to_string(phase.command) +
                                                  R"(,"count":)" + std::to_string(phase.count) + R"(,"file":)" +
                                                  json::to_compact(json::Value(hold_file.string())) + "}]"
                                            : std::string())
                                << "}";
    };
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LOCALAPPDATA=" + dir.path().string(),
                                                  "LD_PRELOAD=" VELKO_TEST_HIDAPI_SIM,
                                                  "VELKO_TEST_HANDBRAKE_SCENARIO=" + scenario.string()};
    const std::vector<std::string> arguments = {VELKO_TEST_DISPATCH, "--port", std::to_string(service.port()), "--ca",
                                                service.ca_file().string()};

    write_scenario(first_log, phase.command >= 0);
    std::ofstream(hold_file).put('\n');
    const auto o = order();
    const auto calls = dir.path() / "calls.jsonl";
    std::ofstream(calls) << "{\"command\":\"zarn_install_firmware_update\",\"args\":{\"request\":{\"packageUrl\":\""
                         << o.packageUrl << "\",\"sha256\":\"" << *o.sha256 << "\",\"latestVersion\":\"v1.5.0\"}}}\n";
    {
        RunningHarness harness(calls, arguments, environment);
        const auto reached = [&] {
            if (phase.command >= 0) return std::filesystem::exists(hold_file.string() + ".held");
            for (const RecordedRequest& r : service.requests())
                if (r.path == "/fw/slot_b.zip") return true;
            return false;
        };
        bool in_phase = false;
        for (int i = 0; i < 6000 && !in_phase; ++i) {
            in_phase = reached();
            if (!in_phase) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!in_phase) hold = false;
        ASSERT_TRUE(in_phase) << "the install never reached " << phase.name;
        harness.kill_now();
        hold = false;
    }
    std::filesystem::remove(hold_file);
    std::ifstream saved(state);
    std::stringstream left;
    left << saved.rdbuf();
    const auto device = json::parse_value(left.str());
    ASSERT_TRUE(device.ok()) << left.str().substr(0, 200);
    // A hand-over whose acceptance had gone out but was not yet read has happened all the same.
    const bool left_in_bootloader =
        device->find("mode")->as_string() == "bootloader" || device->find("enteringBootloader")->as_bool();
    EXPECT_EQ(left_in_bootloader, phase.in_bootloader);
    EXPECT_EQ(device->find("trialState")->as_number().as_unsigned() != 0, phase.on_trial) << left.str();

    // The next start: the page's first status read.
    write_scenario(second_log, false);
    auto run = run_program(dir.path(), VELKO_TEST_DISPATCH, {arguments.begin() + 1, arguments.end()},
                           "{\"command\":\"zarn_read_status\",\"args\":{}}\n",
                           {environment.begin() + 1, environment.end()});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    const auto status = json::parse_value(run.standard_output);
    ASSERT_TRUE(status.ok()) << run.standard_output;
    EXPECT_EQ(json::to_compact(*status->find("ok")->find("connected")), "true") << run.standard_output;
    const auto log = read_log(second_log);
    EXPECT_EQ(written(log, 0xA5), phase.in_bootloader ? 1 : 0);
    for (const json::Value& e : log) EXPECT_NE(e.find("kind")->as_string(), "power_cut");
    std::ifstream after(state);
    std::stringstream now;
    now << after.rdbuf();
    EXPECT_EQ(json::parse_value(now.str())->find("mode")->as_string(), "application");
    EXPECT_TRUE(json::parse_value(now.str())->find("plugged")->as_bool());
}

INSTANTIATE_TEST_SUITE_P(
    FirmwareInstallEndToEnd, KilledInstall,
    ::testing::Values(
        // the download held by the service
        QuitPhase{"download", false, false, -1, 0},
        // the bootloader's first command after the hand-over
        QuitPhase{"handOver", true, false, 0xA0, 1},
        // the fifth block of the image
        QuitPhase{"writing", true, false, 0xA2, 5},
        // the new image's first report of its slot, on trial
        QuitPhase{"trial", false, true, 0x50, 2},
        // the bootloader's first command after the health check's hand-over
        QuitPhase{"healthHandOver", true, false, 0xA0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velko::testing
