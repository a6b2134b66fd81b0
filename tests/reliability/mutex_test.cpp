// An agent cycle and the desktop's update check at the same time, each in a process of its own: the
// one that took the maintenance mutex first is held inside its release request; the other must refuse
// at once and leave state.json as it was; let go, the first stages the update.
#include "app_update_fixture.h"
#include "child.h"
#include "maintenance/maintenance_state.h"
#include "support/file_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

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
        const std::string release = signed_release();
        // The first release request waits here until the test lets go; its process holds the mutex.
        service.on(kReleasePath, [this, release](const testing::RecordedRequest&) {
            std::unique_lock lock(held_);
            ++arrived_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::minutes(5), [this] { return let_go_; });
            return testing::Reply::text(release);
        });
    }
    void TearDown() override { let_go(); }

    bool wait_for_first_request() {
        std::unique_lock lock(held_);
        return changed_.wait_for(lock, std::chrono::minutes(3), [this] { return arrived_ > 0; });
    }
    void let_go() {
        std::lock_guard lock(held_);
        let_go_ = true;
        changed_.notify_all();
    }
    int arrived() {
        std::lock_guard lock(held_);
        return arrived_;
    }

    Child start(const std::string& mode, const std::string& name) {
        return start_child({VELKO_SAVE_CHILD, mode, folder.string(), std::to_string(service.port()),
                            service.ca_file().string(), dir.path().string()},
                           std::nullopt, dir.path() / (name + ".stderr"));
    }

private:
    std::mutex held_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool let_go_ = false;
};

TEST_P(MutexBetweenPrograms, TheSecondRefusesAndLeavesTheStateTheFirstStages) {
    // What an earlier cycle left.
    maintenance::MaintenanceState earlier;
    earlier.schemaVersion = std::string(maintenance::kStateSchemaVersion);
    earlier.agentVersion = "1.2.25";
    earlier.rolloutSeed = std::string(64, 'c');
    earlier.lastResult = "up-to-date";
    fs::create_directories(folder);
    ASSERT_TRUE(maintenance::save_maintenance_state(folder, earlier).ok());
    const std::string before = testing::read_file(folder / "state.json");

    const Child first = start(GetParam().first, "first");
    ASSERT_TRUE(wait_for_first_request()) << "the first program never asked for the release";

    const ChildEnd second = wait_child(start(GetParam().second, "second"));
    EXPECT_EQ(second.exit_code, 1) << second.error;
    EXPECT_TRUE(second.error.ends_with("bakım ajanının başka bir örneği çalışıyor\n")) << second.error;
    EXPECT_EQ(testing::read_file(folder / "state.json"), before);
    EXPECT_EQ(arrived(), 1) << "the second program reached the service";

    let_go();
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
