// The libnotify binding against a notification server of our own on a private session bus, so
// what reaches the desktop (summary, body, application name, desktop entry, buttons) is seen, and a
// click, which the server can invoke, opens the link through the system's URL handler.
#include "agent/toast.h"

#include "support/notification_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace velko::agent {
namespace {

using testing::NotificationServer;
using testing::RecordingUrlHandler;

TEST(LibnotifyToast, ReachesTheNotificationServerAsBuilt) {
    NotificationServer server;
    if (!server.running()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";

    services::Campaign campaign;
    campaign.id = "spring-sale";
    campaign.category = "survey";
    const services::LocalizedCopy copy{"Anket <kısa>", "Görüşünüz & önerileriniz", "Katıl"};
    const std::string click = "https://velko.test/click?campaignId=spring-sale&revision=1";
    auto shown = show_campaign_toast({&libnotify_toast_system(), "com.velko.velkohelmdeck.shell"}, campaign, copy, click);
    ASSERT_TRUE(shown) << shown.message();

    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].app_name, "Velko • Anket");
    EXPECT_EQ(received[0].summary, "Anket <kısa>");
    EXPECT_EQ(received[0].body, "Görüşünüz &amp; önerileriniz");  // the server reads markup
    EXPECT_EQ(received[0].actions, (std::vector<std::string>{"default", "Anket <kısa>", "action", "Katıl"}));
    EXPECT_EQ(received[0].desktop_entry, "com.velko.velkohelmdeck.shell");
    libnotify_toast_system().serve_shown(std::chrono::milliseconds(0));  // lets go of this bus
}

// The click on the toast and its button each open the toast's link; serving ends once the server has
// closed every toast, and a toast left open ends it at the limit.
TEST(LibnotifyToast, AClickOrTheButtonOpensTheLinkWithTheSystemsHandler) {
    RecordingUrlHandler handler;
    NotificationServer server;
    if (!server.running()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";
    server.invoke({{"default"}, {"action"}});

    services::Campaign campaign;
    campaign.id = "spring-sale";
    const ToastTarget target{&libnotify_toast_system(), "com.velko.velkohelmdeck.shell"};
    const std::string first = "https://velko.test/click?campaignId=spring-sale&revision=1";
    const std::string second = "https://velko.test/click?campaignId=autumn&revision=4";
    ASSERT_TRUE(show_campaign_toast(target, campaign, {"Bahar", "İndirim", "Aç"}, first));
    ASSERT_TRUE(show_campaign_toast(target, campaign, {"Sonbahar", "Yeni", "Gör"}, second));
    libnotify_toast_system().serve_shown(std::chrono::minutes(2));
    // Each link opens in a handler process of its own, so they may arrive in either order.
    auto opened = handler.opened(2);
    std::vector<std::string> both{first, second};
    std::sort(opened.begin(), opened.end());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(opened, both);

    // Not closed by the server: the wait ends at its limit.
    ASSERT_TRUE(show_campaign_toast(target, campaign, {"Kış", "Kampanya", "Aç"}, first));
    const auto start = std::chrono::steady_clock::now();
    libnotify_toast_system().serve_shown(std::chrono::milliseconds(300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(server.received().size(), 3u);
}

}  // namespace
}  // namespace velko::agent
