/*
 * Exercises maintenance preferences from JSON text to preferences.json and back, with a new
 * temporary folder wherever files are touched. Loading falls back to defaults when the file is
 * missing but reports unreadable content, while reading an argument applies similar shape rules
 * with its own wording. Storing validates first, then writes the file, and with product analytics
 * off it also empties the analytics-queue folder beside it.
 */
#include "services/preferences.h"

#include "support/temp_dir.h"

#include "files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velko::services {
namespace {

namespace fs = std::filesystem;

// Seven pairs without braces, so tests can wrap, cut or extend them. productAnalytics is left out
// on purpose, to show that it defaults to true. The language and two switches differ from the
// defaults, so a silent fallback would be noticed.
const std::string kFields =
    R"("schemaVersion":"velko-maintenance-preferences/v1","language":"en","deviceNotifications":true,)"
    R"("updateNotifications":false,"errorNotifications":true,"campaignNotifications":false,"surveyNotifications":true)";

using test_files::write_file;
using test_files::read_file;

// An empty string means the load succeeded.
std::string load_message(const testing::TempDir& dir) {
    auto loaded = maintenance_preferences_load(dir.path().string());
    return loaded ? std::string() : loaded.message();
}

TEST(Preferences, DefaultsWhenMissingAndLoadNeverWrites) {
    testing::TempDir dir;
    auto loaded = maintenance_preferences_load(dir.path().string());
    ASSERT_TRUE(loaded) << loaded.message();
    EXPECT_EQ(maintenance_preferences_write_compact(*loaded),
              R"({"schemaVersion":"velko-maintenance-preferences/v1","language":"tr","deviceNotifications":true,)"
              R"("updateNotifications":true,"errorNotifications":true,"campaignNotifications":true,)"
              R"("surveyNotifications":true,"productAnalytics":true})");
    // Loading must not create the file it failed to find.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Preferences, ALinkInTheFilesPlaceGoesAsideAndIsNeverFollowed) {
    testing::TempDir dir;
    // The relative target resolves inside the same folder, so the link names itself and cannot be
    // opened.
    fs::create_symlink("preferences.json", dir.path() / "preferences.json");  // a loop: ELOOP
    auto loaded = maintenance_preferences_load(dir.path().string());
    ASSERT_TRUE(loaded) << loaded.message();
    EXPECT_TRUE(loaded->productAnalytics);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "preferences.json.damaged"));
    // symlink_status looks at the name itself; following a link here could report a problem with
    // its target instead of showing that the name is free.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "preferences.json")));
}

TEST(Preferences, SizeCap) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "preferences.json";
    std::string body = "{" + kFields + "}";
    // Trailing spaces are valid JSON, so both files hold the same preferences and differ only in
    // size: 32768 bytes load, 32769 do not.
    write_file(file, body + std::string(32768 - body.size(), ' '));
    EXPECT_EQ(load_message(dir), "");
    write_file(file, body + std::string(32769 - body.size(), ' '));
    EXPECT_EQ(load_message(dir), "bildirim tercihleri boyut sınırını aştı");
}

TEST(Preferences, FileReadingRules) {
    const std::string keys =
        "one of `schemaVersion`, `language`, `deviceNotifications`, `updateNotifications`, `errorNotifications`, "
        "`campaignNotifications`, `surveyNotifications`, `productAnalytics`";
    // surveyNotifications is the last pair, so cutting at its comma leaves valid JSON with one
    // required field missing.
    std::string without_survey = kFields.substr(0, kFields.rfind(",\"surveyNotifications\""));
    struct Case { std::string body; std::string message; };
    // The array form is read by position: seven elements pass because the eighth has a default,
    // six are too few and a ninth is trailing text. Wrong shapes or types get the "bozuk" prefix
    // with a reason; well-formed files with a bad language or schema version get the plain
    // validation message.
    const Case cases[] = {
        {"{" + kFields + "}", ""},
        {"{" + without_survey + "}", "bildirim tercihleri bozuk: missing field `surveyNotifications` at line 1"},
        {"{" + kFields + R"(,"extra":1})", "bildirim tercihleri bozuk: unknown field `extra`, expected " + keys},
        {"{" + kFields + R"(,"productAnalytics":1})", "bildirim tercihleri bozuk: invalid type: integer `1`"},
        {"{" + kFields + R"(,"productAnalytics":"true"})", "bildirim tercihleri bozuk: invalid type: string"},
        {"{" + kFields + R"(,"productAnalytics":null})", "bildirim tercihleri bozuk: invalid type: null"},
        {R"(["velko-maintenance-preferences/v1","de",true,true,true,true,true])", ""},
        {R"(["velko-maintenance-preferences/v1","de",true,true,true,true,true,false])", ""},
        {R"(["velko-maintenance-preferences/v1","de",true,true,true,true])",
         "bildirim tercihleri bozuk: invalid length 6, expected struct MaintenancePreferences with 8 elements"},
        {R"(["velko-maintenance-preferences/v1","de",true,true,true,true,true,false,true])",
         "bildirim tercihleri bozuk: trailing characters"},
        {"{" + std::string(kFields).replace(kFields.find("\"en\""), 4, "\"EN\"") + "}",
         "bakım bildirim tercihleri geçersiz"},
        {"{" + std::string(kFields).replace(kFields.find("\"en\""), 4, "\"en-US\"") + "}",
         "bakım bildirim tercihleri geçersiz"},
        {"{" + std::string(kFields).replace(kFields.find("/v1"), 3, "/v2") + "}", "bakım bildirim tercihleri geçersiz"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        write_file(dir.path() / "preferences.json", c.body);
        std::string message = load_message(dir);
        // Success needs an exact comparison, because every string starts with the empty one.
        // Failures are compared by their start, so the position or detail after it may vary.
        if (c.message.empty()) EXPECT_EQ(message, "") << c.body;
        else EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.body << "\n-> " << message;
    }
}

// Here messages are compared in full and carry no file prefix. Nine elements give a length error,
// where the same array in a file gives "trailing characters".
TEST(Preferences, ArgumentReadingRules) {
    struct Case { std::string json; std::string error; };
    const Case cases[] = {
        {"{" + kFields + "}", ""},
        {R"(["velko-maintenance-preferences/v1","de",true,true,true,true])",
         "invalid length 6, expected struct MaintenancePreferences with 8 elements"},
        {R"(["velko-maintenance-preferences/v1","de",true,true,true,true,true,false,true])",
         "invalid length 9, expected fewer elements in array"},
        {"\"x\"", "invalid type: string \"x\", expected struct MaintenancePreferences"},
    };
    for (const auto& c : cases) {
        auto value = json::parse_value(c.json);
        ASSERT_TRUE(value) << c.json;
        auto read = maintenance_preferences_read_arg(*value);
        EXPECT_EQ(read ? std::string() : read.message(), c.error) << c.json;
    }
    auto defaulted = maintenance_preferences_read_arg(json::parse_value("{" + kFields + "}").value());
    ASSERT_TRUE(defaulted);
    EXPECT_TRUE(defaulted->productAnalytics);
}

TEST(Preferences, SaveWritesPrettyFileAndLoadsBack) {
    testing::TempDir dir;
    // Neither folder level exists yet, so storing has to create both.
    const fs::path folder = dir.path() / "new" / "maint";
    auto preferences = maintenance_preferences_read_arg(json::parse_value("{" + kFields + "}").value()).value();
    auto stored = maintenance_preferences_store(folder.string(), preferences);
    ASSERT_TRUE(stored) << stored.message();
    // The file is indented by two spaces and has no final newline. productAnalytics is written out
    // although the input omitted it.
    EXPECT_EQ(read_file(folder / "preferences.json"),
              "{\n  \"schemaVersion\": \"velko-maintenance-preferences/v1\",\n  \"language\": \"en\",\n"
              "  \"deviceNotifications\": true,\n  \"updateNotifications\": false,\n"
              "  \"errorNotifications\": true,\n  \"campaignNotifications\": false,\n"
              "  \"surveyNotifications\": true,\n  \"productAnalytics\": true\n}");
    // No part file may remain once the store has succeeded.
    EXPECT_FALSE(fs::exists(folder / "preferences.json.part"));
    auto loaded = maintenance_preferences_load(folder.string());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, preferences);

    // Storing the same preferences over an existing file must succeed and give identical bytes.
    std::string first = read_file(folder / "preferences.json");
    ASSERT_TRUE(maintenance_preferences_store(folder.string(), preferences));
    EXPECT_EQ(read_file(folder / "preferences.json"), first);
}

TEST(Preferences, SetReplacesDamagedFileAndInvalidSetWritesNothing) {
    testing::TempDir dir;
    fs::create_directory(dir.path() / "analytics-queue");
    write_file(dir.path() / "analytics-queue" / "a.json", "{}");
    // Over the 32768-byte cap and not valid JSON, so this file cannot be loaded; storing must
    // still be able to replace it.
    write_file(dir.path() / "preferences.json", std::string(40000, '{'));

    auto bad = maintenance_preferences_default();
    bad.language = "TR";
    // Analytics is off as well, so if the queue were cleared before validation, a.json would be
    // gone and the check below would fail.
    bad.productAnalytics = false;
    auto refused = maintenance_preferences_store(dir.path().string(), bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "bakım bildirim tercihleri geçersiz");
    // The old size shows that the refused store left the damaged file as it was.
    EXPECT_EQ(read_file(dir.path() / "preferences.json").size(), 40000u);
    EXPECT_TRUE(fs::exists(dir.path() / "analytics-queue" / "a.json"));

    ASSERT_TRUE(maintenance_preferences_store(dir.path().string(), maintenance_preferences_default()));
    EXPECT_EQ(load_message(dir), "");
    EXPECT_TRUE(fs::exists(dir.path() / "analytics-queue" / "a.json"));  // analytics on: queue kept
}

TEST(Preferences, AnalyticsOffClearsQueueAndItsPartFilesEveryTime) {
    testing::TempDir dir;
    const fs::path queue = dir.path() / "analytics-queue";
    fs::create_directory(queue);
    auto off = maintenance_preferences_default();
    off.productAnalytics = false;
    // In the second round the stored switch is already off, so the queue must be cleared on each
    // store and not only when the value changes.
    for (int round = 0; round < 2; ++round) {
        write_file(queue / "a.json", "{}");
        write_file(queue / "b.json.part", "{}");
        // Part files may carry extra pieces between .json and .part; these must be cleared too.
        write_file(queue / "c.json.77-1f-0.part", "{}");
        fs::create_directory(queue / "d.json.part");  // not a file we wrote: left alone
        auto stored = maintenance_preferences_store(dir.path().string(), off);
        ASSERT_TRUE(stored) << stored.message();
        EXPECT_FALSE(fs::exists(queue / "a.json"));
        EXPECT_FALSE(fs::exists(queue / "b.json.part"));
        EXPECT_FALSE(fs::exists(queue / "c.json.77-1f-0.part"));
        EXPECT_TRUE(fs::is_directory(queue / "d.json.part"));
    }
}

TEST(Preferences, AFileInTheQueuesPlaceGoesAsideAndTheSwitchHolds) {
    testing::TempDir dir;
    // A plain file holds the name the queue folder needs. The store must move it aside and still
    // succeed, or the user could not turn analytics off.
    write_file(dir.path() / "analytics-queue", "not a folder");
    auto off = maintenance_preferences_default();
    off.productAnalytics = false;
    auto stored = maintenance_preferences_store(dir.path().string(), off);
    ASSERT_TRUE(stored) << stored.message();
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "analytics-queue.damaged"));
    // Loading again proves the switch reached the disk, not just that the store returned success.
    auto loaded = maintenance_preferences_load(dir.path().string());
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->productAnalytics);
}

}  // namespace
}  // namespace velko::services
