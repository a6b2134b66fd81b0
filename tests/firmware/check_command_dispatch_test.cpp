// zarn_check_firmware_update through the command loop of the headless harness (dispatcher, task,
// body, answer line) against the simulated handbrake and the local maker service.
#include "support/sim_handbrake.h"
#include "commands/dispatch_lines.h"
#include "shell/startup_launch.h"
#include "firmware/release_check.h"
#include "support/maker_service.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velko::firmware {
namespace {

using testing::MakerService;
using testing::Reply;

const std::string kPath(kFirmwareReleasePath);
constexpr const char* kCall = R"({"command":"zarn_check_firmware_update","args":{}})";

// Looking up the maintenance folder fails here, so a firmware check that depended on it could not
// give the lines expected below.
commands::CommandEnvironment local_environment(const MakerService& service) {
    commands::CommandEnvironment env;
    env.maker_host = MakerService::kDomain;
    env.network = service.network();
    env.maintenance_folder = []() -> Result<std::filesystem::path> { return Error("LOCALAPPDATA tanımlı değil"); };
    return env;
}

// Builds the whole output line. The outer "ok" marks a command that answered, the inner one is the
// check's own result. `ok` and `error` are pasted in as raw JSON, so an error text must bring its
// own quotes; `current` and `status` get theirs here, and nothing is escaped.
std::string answer_line(std::string_view current, int slot, std::string_view ok, std::string_view status,
                        std::string_view error) {
    return R"({"ok":{"ok":)" + std::string(ok) + R"(,"updateAvailable":false,"productCode":"KVRD2C7","currentVersion":")" +
           std::string(current) +
           R"(","latestVersion":null,"minVersion":null,"channel":"stable","packageUrl":null,"sha256":null,)"
           R"("releaseNotes":null,"activeSlot":)" +
           std::to_string(slot) + R"(,"status":")" + std::string(status) + R"(","error":)" + std::string(error) +
           "}}\n";
}

TEST(CheckCommandLines, AnswersTheResponseRecordAndNeverAnError) {
    struct Case {
        const char* name;
        std::optional<int> service_status;  // none: the service must not be asked
        bool plugged;
        std::string line;
    };
    // A failing service or a missing device still comes back inside the outer "ok", with the
    // reason in the record. Without a device the version falls back to v0.0.0 and the slot to 0.
    const Case cases[] = {
        {"up to date", 204, true, answer_line("v1.4.2", 1, "true", "Firmware güncel.", "null")},
        {"service failing", 500, true,
         answer_line("v1.4.2", 1, "false", "İmzalı firmware release doğrulanamadı.",
                     R"("Firmware v2 endpoint HTTP 500")")},
        {"no device", std::nullopt, false,
         answer_line("v0.0.0", 0, "false", "Firmware güncellemesi güvenlik nedeniyle engellendi.",
                     R"("Cihaz güvenilir aktif slot bilgisi bildirmedi.")")},
    };
    for (const Case& c : cases) {
        // Simulator and service are made anew for each case, so the request count starts at zero.
        testing::SimHandbrake sim;
        if (!c.plugged) sim.unplug();
        MakerService service;
        // The case without a device gets a working 200 answer as well, so its count of no requests
        // comes from the check's refusal and not from a service that could not answer.
        service.on(kPath, Reply::text("", c.service_status.value_or(200)));
        std::istringstream in(std::string(kCall) + "\n");
        std::ostringstream out;
        EXPECT_EQ(commands::dispatch_lines(in, out, sim, shell::startup_ops(), local_environment(service)), 0) << c.name;
        EXPECT_EQ(out.str(), c.line) << c.name;
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), c.service_status ? 1u : 0u) << c.name;
        if (c.service_status) {
            // The query leaves out the label's v. The ampersands on both sides pin the whole
            // value, so 1.4.20 would not match.
            EXPECT_NE(requests[0].query.find("&currentVersion=1.4.2&"), std::string::npos) << requests[0].query;
        }
    }
}

}  // namespace
}  // namespace velko::firmware
