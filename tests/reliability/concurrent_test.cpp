// Several processes recording analytics events into one maintenance folder at once, as the desktop
// program and a harness (or two desktop windows' helpers) may: no event is lost, none is cut, and
// none reports a failure.
#include "child.h"
#include "services/product_events.h"
#include "support/file_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

namespace velko::reliability {
namespace {

namespace fs = std::filesystem;

class ConcurrentEvents : public ::testing::TestWithParam<int> {};

TEST_P(ConcurrentEvents, EveryEventOfEveryProcessIsQueuedWhole) {
    const int processes = GetParam();
    const int each = 120;  // three processes stay below the queue's limit of 512
    testing::TempDir dir;
    const fs::path folder = dir.path() / "maintenance";
    fs::create_directories(folder);

    std::vector<Child> children;
    for (int p = 0; p < processes; ++p)
        children.push_back(start_child({VELKO_SAVE_CHILD, "events", folder.string(), std::to_string(each)}, std::nullopt,
                                       dir.path() / ("stderr-" + std::to_string(p))));
    for (const Child& child : children) {
        ChildEnd end = wait_child(child);
        EXPECT_EQ(end.exit_code, 0) << end.error;
    }

    std::multiset<std::uint32_t> seconds;
    std::set<std::string> ids;
    for (const auto& entry : fs::directory_iterator(folder / std::string(services::kAnalyticsQueueFolder))) {
        const std::string name = entry.path().filename().string();
        ASSERT_TRUE(name.ends_with(".json")) << "left behind: " << name;
        auto event = services::read_product_event(testing::read_file(entry.path()));
        ASSERT_TRUE(event.ok()) << name << ": " << event.message();
        seconds.insert(event->activeSeconds);
        ids.insert(event->eventId);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(processes * each));
    for (int i = 0; i < each; ++i) EXPECT_EQ(seconds.count(static_cast<std::uint32_t>(i)), static_cast<std::size_t>(processes)) << i;
}

INSTANTIATE_TEST_SUITE_P(Processes, ConcurrentEvents, ::testing::Values(2, 3),
                         [](const auto& info) { return std::to_string(info.param) + "_processes"; });

}  // namespace
}  // namespace velko::reliability
