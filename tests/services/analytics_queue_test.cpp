/*
 * Checks how the analytics queue is listed and cleared, on real files in a temporary folder
 * wherever a test needs the disk. Entries are taken by name alone, so the files hold a bare {} and
 * a folder named d.json is listed too. Clearing works through the same names in sorted order and
 * answers with the number removed. The tests pass the parent folder, and the functions look for
 * analytics-queue inside it. A missing queue counts as empty, not as an error.
 */
#include "services/product_events.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velko::services {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) { std::ofstream(path) << "{}"; }

// A kept name ends in exactly .json, in lower case, with at least one character before it:
// x.y.json passes, while .json alone and a.json with a trailing space do not.
TEST(AnalyticsQueue, NameRule) {
    struct Case { const char* name; bool kept; };
    const Case cases[] = {
        {"a.json", true}, {"x.y.json", true}, {".json", false}, {"a.JSON", false},
        {"a.json.part", false}, {"ajson", false}, {"a.json ", false}, {"a.", false},
    };
    for (const auto& c : cases) EXPECT_EQ(analytics_queue_name_kept(c.name), c.kept) << c.name;
}

TEST(AnalyticsQueue, ListsJsonNamesSortedAndSkipsParts) {
    testing::TempDir dir;
    fs::path queue = dir.path() / "analytics-queue";
    fs::create_directory(queue);
    for (const char* name : {"b.json", "a.json", "A.JSON", "c.json.part", ".json"}) touch(queue / name);
    fs::create_directory(queue / "d.json");  // listed although it is a folder

    auto listed = analytics_queue_list(dir.path().string());
    ASSERT_TRUE(listed) << listed.message();
    const std::vector<std::string> expected = {(queue / "a.json").string(), (queue / "b.json").string(),
                                               (queue / "d.json").string()};
    EXPECT_EQ(*listed, expected);
}

TEST(AnalyticsQueue, MissingFolderIsEmptyAndFileInPlaceFails) {
    testing::TempDir dir;
    auto missing = analytics_queue_list((dir.path() / "nowhere").string());
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
    // Here the parent folder exists and only the queue inside it is missing, while the listing
    // above had neither.
    auto cleared = analytics_queue_clear(dir.path().string());
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, 0u);

    // A stray file in the queue's place goes aside, and the queue is as if it had not been there.
    touch(dir.path() / "analytics-queue");
    auto listed = analytics_queue_list(dir.path().string());
    ASSERT_TRUE(listed) << listed.message();
    EXPECT_TRUE(listed->empty());
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "analytics-queue.damaged"));
    auto clear = analytics_queue_clear(dir.path().string());
    ASSERT_TRUE(clear) << clear.message();
    EXPECT_EQ(*clear, 0u);
}

TEST(AnalyticsQueue, ClearRemovesQueuedFilesOnlyAndKeepsFolder) {
    testing::TempDir dir;
    fs::path queue = dir.path() / "analytics-queue";
    fs::create_directory(queue);
    for (const char* name : {"1.json", "2.json", "3.json.part", "notes.txt"}) touch(queue / name);

    auto cleared = analytics_queue_clear(dir.path().string());
    ASSERT_TRUE(cleared) << cleared.message();
    EXPECT_EQ(*cleared, 2u);
    EXPECT_TRUE(fs::exists(queue / "3.json.part"));
    EXPECT_TRUE(fs::exists(queue / "notes.txt"));
    EXPECT_FALSE(fs::exists(queue / "1.json"));
    EXPECT_TRUE(fs::is_directory(queue));
}

TEST(AnalyticsQueue, ClearStopsAtFirstFailedRemoval) {
    testing::TempDir dir;
    fs::path queue = dir.path() / "analytics-queue";
    fs::create_directory(queue);
    touch(queue / "a.json");
    // Sorted order puts this folder between the two files: a.json is already gone when b.json
    // fails, and c.json is not reached. The removal of a.json is not undone.
    fs::create_directory(queue / "b.json");
    touch(queue / "b.json" / "inside");  // a non-empty folder cannot be removed as a file
    touch(queue / "c.json");

    auto cleared = analytics_queue_clear(dir.path().string());
    ASSERT_FALSE(cleared);
    // rfind from position 0 is a prefix test, which leaves the rest of the message free.
    EXPECT_EQ(cleared.message().rfind("ürün analitiği kuyruğu temizlenemedi: ", 0), 0u) << cleared.message();
    EXPECT_FALSE(fs::exists(queue / "a.json"));
    EXPECT_TRUE(fs::exists(queue / "c.json"));
}

}  // namespace
}  // namespace velko::services
