// An agent cycle and the desktop's update check at the same time, each in a process of its own: the
// one that took the maintenance mutex first is held inside its release request; the other must refuse
// at once and leave state.json as it was; let go, the first stages the update.
#include "app_update_fixture.h"
#include "support/maintenance_folder.h"
#include "child.h"
#include "held_request.h"
#include "maintenance/maintenance_state.h"
#include "support/file_helpers.h"

#include <gtest/gtest.h>


namespace velko::reliability {
namespace {

namespace fs = std::filesystem;

struct Order {
    std::string first;
    std::string second;
    friend void PrintTo(const Order& order, std::ostream* out) { *out << order.first << " then " << order.second; }
};

class MutexBetweenPrograms : public maintenance::AppUpdateFixture, public ::testing::WithParamInterface<Order> {
protected:
    void SetUp() override {
        publish();
        // The first release request waits here until the test lets go; its process holds the mutex.
        service.on(kReleasePath, held.handler(testing::Reply::text(signed_release())));
    }
    void TearDown() override { held.let_go(); }

    Child start(const std::string& mode, const std::string& name) {
        return start_child({VELKO_SAVE_CHILD, mode, folder.string(), std::to_string(service.port()),
                            service.ca_file().string(), dir.path().string()},
                           std::nullopt, dir.path() / (name + ".stderr"));
    }

    HeldRequest held;
};

TEST_P(MutexBetweenPrograms, TheSecondRefusesAndLeavesTheStateTheFirstStages) {
    // What an earlier cycle left.
    maintenance::MaintenanceState earlier;
    earlier.schemaVersion = std::string(maintenance::kStateSchemaVersion);
    earlier.agentVersion = "1.2.25";
    earlier.rolloutSeed = std::string(64, 'c');
    earlier.lastResult = "up-to-date";
    fs::create_directories(folder);
    ASSERT_TRUE(testing::write_state_file(folder, earlier).ok());
    const std::string before = testing::read_file(folder / "state.json");

    const Child first = start(GetParam().first, "first");
    ASSERT_TRUE(held.wait_for_arrival()) << "the first program never asked for the release";

    const ChildEnd second = wait_child(start(GetParam().second, "second"));
    EXPECT_EQ(second.exit_code, 1) << second.error;
    EXPECT_TRUE(second.error.ends_with("bakım ajanının başka bir örneği çalışıyor\n")) << second.error;
    EXPECT_EQ(testing::read_file(folder / "state.json"), before);
    EXPECT_EQ(held.arrived(), 1) << "the second program reached the service";

    held.let_go();
    const ChildEnd end = wait_child(first);
    EXPECT_EQ(end.exit_code, 0) << end.error;
    const maintenance::MaintenanceState after = state();
    ASSERT_TRUE(after.readyUpdate.has_value());
    EXPECT_EQ(after.lastResult, "staged-ready-to-apply");
    EXPECT_EQ(after.rolloutSeed, earlier.rolloutSeed);
    EXPECT_EQ(testing::read_file(after.readyUpdate->installerPath), artifact);
}

INSTANTIATE_TEST_SUITE_P(Orders, MutexBetweenPrograms,
                         ::testing::Values(Order{"agent-cycle", "desktop-check"}, Order{"desktop-check", "agent-cycle"}),
                         [](const auto& info) {
                             return info.param.first == "agent-cycle" ? std::string("AgentFirst") : "DesktopFirst";
                         });

}  // namespace
}  // namespace velko::reliability
