// The install key in the expected body was computed once with node's crypto.
#include "services/notification_events.h"

#include "support/maker_service.h"

#include <gtest/gtest.h>

#include <functional>

namespace velko::services {
namespace {

using testing::MakerService;
using testing::Reply;

const std::string kSeed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kPath = "/wp-json/velko-control/v1/events";

// The valid starting point: tests send it as it is or spoil one field of a copy.
NotificationEventRequest spring_sale() { return {"spring-sale", 3, "in_app_view", "in_app", "tr"}; }

// GoogleTest builds a new fixture for each test, so the service starts with no replies or recorded
// requests from another test.
class NotificationEvents : public ::testing::Test {
protected:
    MakerService service;
    MakerSite site = MakerSite::for_host(MakerService::kDomain);

    // Returns an empty string on success and the error message otherwise, so one comparison covers
    // both outcomes. The version is a separate argument because it is not part of the event
    // request.
    std::string send_message(const NotificationEventRequest& event, std::string_view version = "1.2.25") {
        auto client = notification_event_client_create(service.network());
        EXPECT_TRUE(client);
        auto sent = notification_event_send(*client, kSeed, event, version, site);
        return sent ? std::string() : sent.message();
    }
};

// A 204 counts as sent. The install key equals the one in the click URL for the same seed,
// campaign and revision, so views and clicks carry the same key.
TEST_F(NotificationEvents, PostsOnceWithTheFixedBody) {
    service.on(kPath, Reply::text("", 204));
    EXPECT_EQ(send_message(spring_sale()), "");
    auto requests = service.requests();
    // Must stop the test on failure, since the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].query, "");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "Velko Helmdeck/1.2.25");
    // Compared as text, so key order and the lack of spaces count too. The request's language goes
    // out under the name locale, and appVersion comes from the version argument.
    EXPECT_EQ(requests[0].body,
              R"({"campaignId":"spring-sale","revision":3,)"
              R"("installKey":"97dc6ec41c7641cc4e70f463617fc871e4889c5dc25f4a23fc9b27456e35996d",)"
              R"("eventType":"in_app_view","channel":"in_app","appVersion":"1.2.25","locale":"tr"})");
}

// One mebibyte of text that is not JSON still counts as sent, because the 200 status decides.
TEST_F(NotificationEvents, AnswerBodyIsIgnored) {
    service.on(kPath, Reply::text(std::string(1 << 20, 'x'), 200));
    EXPECT_EQ(send_message(spring_sale()), "");
}

TEST_F(NotificationEvents, StatusFailuresAndNoRedirect) {
    // The redirect target would answer 204, so a client that followed it would report success and
    // leave a second request.
    service.on("/moved", Reply::text("", 204));
    struct Case { Reply reply; std::string message; };
    const Case cases[] = {
        {Reply::redirect("https://velko.test/moved"), "bildirim ölçüm endpoint HTTP durumu: 302 Found"},
        {Reply::text("oops", 500), "bildirim ölçüm endpoint HTTP durumu: 500 Internal Server Error"},
        {Reply::text("", 599), "bildirim ölçüm endpoint HTTP durumu: 599 <unknown status code>"},
    };
    for (const auto& c : cases) {
        // Clears the log so that the count below belongs to this row alone; a count of one also
        // rules out a retry after a failure.
        service.clear_requests();
        service.on(kPath, c.reply);
        EXPECT_EQ(send_message(spring_sale()), c.message);
        EXPECT_EQ(service.requests().size(), 1u) << c.message;
    }
}

TEST_F(NotificationEvents, InvalidFieldsSendNothing) {
    struct Case { const char* what; std::function<void(NotificationEventRequest&)> change; };
    const Case cases[] = {
        {"revision 0", [](auto& e) { e.revision = 0; }},
        {"event type case", [](auto& e) { e.eventType = "In_App_View"; }},
        {"channel hyphen", [](auto& e) { e.channel = "kavo-banner"; }},
        {"language region", [](auto& e) { e.language = "tr-TR"; }},
        {"language upper", [](auto& e) { e.language = "TR"; }},
        {"id 65", [](auto& e) { e.campaignId = std::string(65, 'a'); }},
        {"id upper", [](auto& e) { e.campaignId = "Spring"; }},
    };
    // The service would accept anything sent, so a request that slipped past the field checks
    // would show up as an empty message.
    service.on(kPath, Reply::text("", 204));
    for (const auto& c : cases) {
        // A fresh copy per row keeps one change from leaking into the next.
        NotificationEventRequest event = spring_sale();
        c.change(event);
        EXPECT_EQ(send_message(event), "bildirim ölçüm alanları geçersiz") << c.what;
    }
    // The app version is checked with the event fields and gives the same message: 1.2 has two
    // parts where 1.2.25 has three.
    EXPECT_EQ(send_message(spring_sale(), "1.2"), "bildirim ölçüm alanları geçersiz");
    // Checked once at the end, which covers every refused send above.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(NotificationEvents, NoAnswer) {
    // This service presents a certificate for another name, so the failure comes before any HTTP
    // status exists. Only the start of the message is compared below; the rest is left open.
    MakerService wrong_name(MakerService::Certificate::other_name);
    auto client = notification_event_client_create(wrong_name.network());
    ASSERT_TRUE(client);
    auto sent = notification_event_send(*client, kSeed, spring_sale(), "1.2.25", site);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.message().rfind("bildirim ölçümü gönderilemedi: ", 0), 0u) << sent.message();
}

// Reading checks shape and types, not the sending rules: revision 0 passes here but is refused
// when sent. 4294967296 is one above the 32-bit maximum, so it fails while being read. Unknown and
// missing keys are refused as well.
TEST(NotificationEventRequestRead, Rules) {
    struct Case { std::string json; bool ok; };
    const Case cases[] = {
        {R"({"campaignId":"a","revision":0,"eventType":"x","channel":"y","language":"z"})", true},
        {R"({"campaignId":"a","revision":4294967296,"eventType":"x","channel":"y","language":"z"})", false},
        {R"({"campaignId":"a","revision":-1,"eventType":"x","channel":"y","language":"z"})", false},
        {R"({"campaignId":"a","revision":"1","eventType":"x","channel":"y","language":"z"})", false},
        {R"({"campaignId":"a","revision":1,"eventType":"x","channel":"y","language":"z","more":1})", false},
        {R"({"campaignId":"a","revision":1,"eventType":"x","channel":"y"})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(notification_event_request_read(json::parse_value(c.json).value()).ok(), c.ok) << c.json;
    auto wrong = notification_event_request_read(json::Value(true));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.message(), "invalid type: boolean `true`, expected struct NotificationEventRequest");
}

}  // namespace
}  // namespace velko::services
