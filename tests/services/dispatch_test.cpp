// The commands through velko-dispatch, the real dispatcher and bodies, with LOCALAPPDATA pointing
// at a fresh folder. Only commands that need no network: the harness talks to the real one.
#include "services/identity.h"
#include "services/product_events.h"

#include "files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velko::services {
namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

class Dispatch : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path folder = dir.path() / "Velko Sim Racing" / "Helmdeck" / "maintenance";

    // One output line per input line.
    std::vector<std::string> run(const std::vector<std::string>& lines) {
        std::string input;
        for (const auto& line : lines) input += line + "\n";
        write_file(dir.path() / "in.jsonl", input);
        std::string command = "env LOCALAPPDATA='" + dir.path().string() + "' '" VELKO_DISPATCH_PATH "' < '" +
                              (dir.path() / "in.jsonl").string() + "' > '" + (dir.path() / "out.jsonl").string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::vector<std::string> out;
        std::string text = read_file(dir.path() / "out.jsonl");
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
};

TEST_F(Dispatch, PreferencesAndAnalytics) {
    auto out = run({
        R"({"command":"maintenance_preferences_get"})",
        R"({"command":"product_analytics_event_record","args":{"request":{"eventType":"app_opened","productCode":" KVRD2C7 "}}})",
        R"({"command":"product_analytics_event_record","args":{"request":{"eventType":"app_opened","extra":1}}})",
    });
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0],
              R"({"ok":{"schemaVersion":"velko-maintenance-preferences/v1","language":"tr","deviceNotifications":true,)"
              R"("updateNotifications":true,"errorNotifications":true,"campaignNotifications":true,)"
              R"("surveyNotifications":true,"productAnalytics":true}})");
    EXPECT_EQ(out[1], R"({"ok":true})");
    EXPECT_EQ(out[2].rfind(R"({"error":)", 0), 0u) << out[2];
    EXPECT_FALSE(fs::exists(folder / "preferences.json")) << "a get never writes";

    auto queued = analytics_queue_list(folder.string());
    ASSERT_TRUE(queued && queued->size() == 1);
    auto event = read_product_event(read_file(queued->front()));
    ASSERT_TRUE(event) << event.message();
    EXPECT_TRUE(product_event_validate(*event, event->occurredAtUnix));
    EXPECT_EQ(event->productCode, "KVRD2C7");
    EXPECT_TRUE(event->deviceKey.has_value());

    out = run({
        R"({"command":"maintenance_preferences_set","args":{"preferences":{"schemaVersion":"velko-maintenance-preferences/v1",)"
        R"("language":"de","deviceNotifications":true,"updateNotifications":true,"errorNotifications":false,)"
        R"("campaignNotifications":true,"surveyNotifications":true,"productAnalytics":false}}})",
        R"({"command":"product_analytics_event_record","args":{"request":{"eventType":"app_opened"}}})",
    });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[0].find(R"("language":"de")"), std::string::npos) << out[0];
    EXPECT_EQ(out[1], R"({"ok":false})");
    EXPECT_TRUE(analytics_queue_list(folder.string())->empty());
}

TEST_F(Dispatch, IdentityAndClickLink) {
    auto out = run({
        R"({"command":"notification_installation_id_get"})",
        R"({"command":"notification_click_url_get","args":{"campaignId":"spring-sale","revision":3,"channel":"in_app"}})",
        R"({"command":"notification_click_url_get","args":{"campaignId":"spring-sale","revision":0,"channel":"in_app"}})",
    });
    ASSERT_EQ(out.size(), 3u);
    auto seed = installation_seed_peek(folder.string());
    ASSERT_TRUE(seed && fs::exists(folder / "state.json"));
    EXPECT_EQ(out[0], R"({"ok":")" + installation_test_id_derive(*seed) + R"("})");
    EXPECT_NE(out[1].find("/wp-json/velko-control/v1/click?campaignId=spring-sale&revision=3&installKey=" +
                          campaign_install_key_derive(*seed, "spring-sale", 3) + "&channel=in_app\"}"),
              std::string::npos)
        << out[1];
    EXPECT_EQ(out[2], R"({"error":"bildirim tıklama alanları geçersiz"})");
}

}  // namespace
}  // namespace velko::services
