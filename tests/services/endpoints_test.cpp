/*
 * Pins down the campaign id rule, the notification URL rule and the exact text of the click and
 * content URLs, using one fixed seed and the site made for velko.test. The builders are compared
 * with whole URLs, so path, pair order and derived values are held together. Tables of cases
 * stream the input into the assertion, so a failure names its row.
 */
#include "services/endpoints.h"

#include <gtest/gtest.h>

namespace velko::services {
namespace {

// The installKey and installId literals below belong to this exact seed; another seed needs new
// ones.
const std::string kSeed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const MakerSite kSite = MakerSite::for_host("velko.test");

// Both length ends are inclusive: 3 and 64 pass, 2 and 65 fail. A leading '-' is refused though a
// trailing one is accepted. The row with \xc3\xa7 is four bytes long, so its characters refuse it,
// not its length.
TEST(CampaignId, Rule) {
    struct Case { std::string id; bool valid; };
    const Case cases[] = {
        {"abc", true}, {"ab", false}, {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
        {"-ab", false}, {".ab", false}, {"_ab", false}, {"ab-", true}, {"0a.b_c-d", true},
        {"aBc", false}, {"Abc", false}, {"ab\xc3\xa7", false}, {"a b", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(campaign_id_is_valid(c.id), c.valid) << c.id;
}

// Hosts match without regard to case, and a subdomain must meet the domain at a dot:
// api.velko.test passes, evilvelko.test does not. The mailto row parses as a URL but has no host,
// hence its own message.
TEST(NotificationUrl, Rule) {
    const std::string kNotAllowed = "bildirim URL alanı izinli Velko HTTPS alanında değil";
    struct Case { std::string url; std::string error; };
    const Case cases[] = {
        {"https://velko.test/a", ""},
        {"https://api.velko.test/a?x=1", ""},
        {"https://A.VELKO.TEST/a", ""},
        {"https://velko.test:8443/a", ""},
        {"http://velko.test/a", kNotAllowed},
        {"https://evilvelko.test/a", kNotAllowed},
        {"https://velko.test.evil/a", kNotAllowed},
        {"https://velko.test/a#frag", kNotAllowed},
        {"https://user@velko.test/a", kNotAllowed},
        {"https://:pw@velko.test/a", kNotAllowed},
        {"not a url", "bildirim URL alanı geçersiz"},
        {"mailto:someone@velko.test", "bildirim URL host alanı yok"},
    };
    for (const auto& c : cases) {
        auto url = notification_url_parse(c.url, kSite);
        EXPECT_EQ(url ? std::string() : url.message(), c.error) << c.url;
    }
}

TEST(ClickUrl, QueryPairsInOrderWithDerivedKey) {
    auto url = campaign_click_url_build(kSeed, "spring-sale", 3, "in_app", kSite);
    ASSERT_TRUE(url) << url.message();
    EXPECT_EQ(*url,
              "https://velko.test/wp-json/velko-control/v1/click?campaignId=spring-sale&revision=3"
              "&installKey=97dc6ec41c7641cc4e70f463617fc871e4889c5dc25f4a23fc9b27456e35996d&channel=in_app");

    // The largest 32-bit revision must print unsigned, not as -1; the closing '&' in the search
    // proves no digit is added or lost.
    auto max = campaign_click_url_build(kSeed, "abc", 4294967295u, "kavo_banner", kSite);
    ASSERT_TRUE(max);
    EXPECT_NE(max->find("&revision=4294967295&"), std::string::npos);

    // Only the channel pair changes with the channel.
    auto windows = campaign_click_url_build(kSeed, "spring-sale", 3, "windows", kSite);
    ASSERT_TRUE(windows);
    // Channel is the last pair, so cutting at the last '=' removes just its value. The compared
    // part includes installKey, which therefore does not depend on the channel.
    EXPECT_EQ(windows->substr(0, windows->rfind('=')), url->substr(0, url->rfind('=')));
}

// Each row breaks one field and leaves the other two valid, so no check can hide behind another.
TEST(ClickUrl, InvalidFields) {
    struct Case { std::string id; std::uint32_t revision; std::string channel; };
    const Case cases[] = {
        {"spring-sale", 0, "in_app"}, {"Spring", 1, "in_app"}, {"spring-sale", 1, "Windows"},
        {"spring-sale", 1, "in-app"}, {"spring-sale", 1, ""},
    };
    for (const auto& c : cases) {
        auto url = campaign_click_url_build(kSeed, c.id, c.revision, c.channel, kSite);
        ASSERT_FALSE(url) << c.id << c.channel;
        EXPECT_EQ(url.message(), "bildirim tıklama alanları geçersiz");
    }
}

TEST(ClickUrl, PlainHttpOriginRefused) {
    // The fields are filled directly to keep the host and change the scheme, leaving http as the
    // reason for the refusal.
    MakerSite http{"velko.test", "http://velko.test"};
    auto url = campaign_click_url_build(kSeed, "abc", 1, "in_app", http);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.message(), "bildirim URL alanı izinli Velko HTTPS alanında değil");
}

TEST(ContentUrl, CarriesInstallationTestId) {
    auto url = content_url_build(kSeed, kSite);
    ASSERT_TRUE(url) << url.message();
    EXPECT_EQ(url->serialize(),
              "https://velko.test/wp-json/velko-control/v1/content?installId=87d9314018817640372c");
}

}  // namespace
}  // namespace velko::services
