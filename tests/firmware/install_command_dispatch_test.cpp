// zarn_install_firmware_update through the command loop of the headless harness: the answer is the
// whole install record, failures inside it, never a refused call.
#include "commands/dispatch_lines.h"
#include "shell/startup_launch.h"
#include "firmware/release_check.h"
#include "support/maker_service.h"
#include "support/sim_handbrake.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velko::firmware {
namespace {

using testing::MakerService;
using testing::Reply;

TEST(InstallCommandLines, AnswersTheInstallRecord) {
    // The version keeps its blanks and its v: the record has to echo the text of the request as it
    // came.
    const std::string call =
        R"({"command":"zarn_install_firmware_update","args":{"request":{"packageUrl":"https://cdn.velko.test/fw/slot_b.zip","sha256":null,"latestVersion":" v1.5.0 ","channel":"stable"}}})";
    struct Case {
        const char* name;
        bool plugged;
        std::uint8_t scheme;  // byte 5 of the slot report
        // Shows where the install stopped: 0 means before the release service was asked.
        std::size_t service_requests;
        std::string line;
    };
    // The rows get further one by one. Without a device the version check fails; with scheme 1 the
    // slot abilities are refused, still without a request; with scheme 2 the service is asked and
    // its answer ends the install. By then active slot 1 is in the record, while the target slot
    // is still 0.
    const Case cases[] = {
        {"no device", false, 2, 0,
         R"({"ok":{"ok":false,"version":" v1.5.0 ","previousSlot":0,"targetSlot":0,"activeSlot":0,"confirmed":false,)"
         R"("rolledBack":false,"bytesWritten":0,"crc32":"0x00000000","status":"Firmware güncellemesi engellendi.",)"
         R"("error":"Cihaz firmware sürümü semver değil."}})"},
        {"slot report of an older scheme", true, 1, 0,
         R"({"ok":{"ok":false,"version":" v1.5.0 ","previousSlot":0,"targetSlot":0,"activeSlot":0,"confirmed":false,)"
         R"("rolledBack":false,"bytesWritten":0,"crc32":"0x00000000","status":"Firmware guncellemesi engellendi.",)"
         R"("error":"Cihaz guvenli A/B guncelleme yeteneklerini bildirmedi."}})"},
        {"release service failing", true, 2, 1,
         R"({"ok":{"ok":false,"version":" v1.5.0 ","previousSlot":1,"targetSlot":0,"activeSlot":1,"confirmed":false,)"
         R"("rolledBack":false,"bytesWritten":0,"crc32":"0x00000000","status":"Firmware release doğrulanamadı.",)"
         R"("error":"Firmware v2 endpoint HTTP 500"}})"},
    };
    // Device and service are built anew for each row, so no request count carries over.
    for (const Case& c : cases) {
        testing::SimHandbrake sim;
        if (!c.plugged) sim.unplug();
        sim.slots.scheme = c.scheme;
        sim.slots.limit = 56;
        MakerService service;
        service.on(std::string(kFirmwareReleasePath), Reply::text("", 500));
        commands::CommandEnvironment env;
        env.maker_host = MakerService::kDomain;
        env.network = service.network();
        // No expected line carries this error, so these three outcomes do not depend on the
        // folder.
        env.maintenance_folder = []() -> Result<std::filesystem::path> { return Error("LOCALAPPDATA tanımlı değil"); };
        std::istringstream in(call + "\n");
        std::ostringstream out;
        // The loop returns 0 and the outer "ok" wraps a record whose own "ok" is false: a failed
        // install is still an answered command.
        EXPECT_EQ(commands::dispatch_lines(in, out, sim, shell::startup_ops(), env), 0) << c.name;
        EXPECT_EQ(out.str(), c.line + "\n") << c.name;
        EXPECT_EQ(service.requests().size(), c.service_requests) << c.name;
    }
}

}  // namespace
}  // namespace velko::firmware
