/*
 * Pins down the content rules through tables whose rows alter one valid object and name the exact
 * message expected, an empty message meaning accepted. Campaigns are checked on their own first,
 * then inside a document, where the order of checks decides which of several errors is reported.
 * The last tests cover the redirect decision and the text length rule, which counts characters
 * instead of bytes. The message constants are shared by the campaign and document tables, so a
 * change of wording in the validator has to be repeated here.
 */
#include "services/content.h"

#include <gtest/gtest.h>

#include <functional>

namespace velko::services {
namespace {

// The allowed domain for all URL rows. Its subdomains are accepted too, so cdn.velko.test passes
// while notvelko.test does not.
const MakerSite kSite = MakerSite::for_host("velko.test");

// The baseline has to pass every rule, or a row could fail for a reason other than its own change.
// Category, versions, platforms, image and action stay unset, which also shows that they may be
// absent.
ContentCampaign valid_campaign() {
    ContentCampaign c;
    c.id = "spring-sale";
    c.revision = 1;
    c.enabled = false;  // not examined on the desktop
    c.startsAt = "2026-01-01T00:00:00Z";
    c.endsAt = "2026-02-01T00:00:00Z";
    c.rolloutPercent = 50;
    c.channels = {"in_app"};
    c.locales["tr"] = {"Baslik", "Govde", std::nullopt};
    return c;
}

// Repeats unit, which may be a character of several bytes, so a row can set the character count
// apart from the byte count: 100 times a four-byte unit is 400 bytes but 100 characters.
std::string text_of(std::size_t scalars, std::string_view unit) {
    std::string s;
    for (std::size_t i = 0; i < scalars; ++i) s += unit;
    return s;
}

// Maps acceptance to an empty string, so one equality check covers accepted and refused rows.
std::string campaign_message(const ContentCampaign& c) {
    auto result = content_campaign_validate(c, kSite);
    return result ? std::string() : result.message();
}

// An id has 3 to 64 bytes as far as the rows probe it: 2 and 65 are refused. Upper case and a
// leading hyphen are refused as well, while dots, underscores and hyphens may follow the first
// character.
const std::string kId = "Icerik kampanya kimligi gecersiz.";
// One message serves two fields: revision 0 is refused, and so is a rollout of 101, while 0 and
// 100 are both valid.
const std::string kRevision = "Icerik kampanya revision/rollout alani gecersiz.";
// Dates are checked by length alone here: 40 bytes pass, 41 do not. An empty start and a start
// later than the end are accepted, so code using these fields can't assume a parsable or ordered
// range.
const std::string kDate = "Icerik kampanya tarih alani gecersiz.";
// The limit counts entries, not distinct names: windows twice passes, but four entries fail even
// though one is a repeat. Names are case-sensitive.
const std::string kChannel = "Icerik kampanya kanali gecersiz.";
// An unset category passes but an empty string does not, so absent and empty must stay distinct on
// the way here.
const std::string kCategory = "Icerik kampanya kategorisi gecersiz.";
// Exactly three numeric parts are needed, with at most five digits each: 01.002.00003 passes with
// its leading zeros, while 1.2.123456 fails on its six-digit part.
const std::string kVersion = "Icerik uygulama surum siniri gecersiz.";
// A list that is present but empty is refused, unlike an unset one. Repeating windows is allowed;
// one unknown entry spoils the list.
const std::string kPlatform = "Icerik platform hedefi gecersiz.";
// Shared by the image and action URLs. A port and a fragment are accepted; user information, plain
// http and a foreign host are not.
const std::string kUrl = "Icerik URL alani izinli Velko HTTPS alaninda degil.";
// Requires 64 lower-case characters; the same length in upper case is refused.
const std::string kSha = "Icerik gorsel SHA256 alani gecersiz.";
// Covers the number of locales, from 1 to 12. The rows add to the baseline's tr entry: 11 new keys
// make 12 and pass, 12 new keys make 13 and fail.
const std::string kLocales = "Icerik dil listesi gecersiz.";
// Covers locale keys and texts. Keys of 2 and 5 bytes pass, 1 and 7 fail. Headlines allow 100
// characters, bodies 400 and action labels 40, none of them empty, though a label may be absent.
const std::string kCopy = "Icerik dil/metin alani gecersiz.";

struct Case {
    const char* what;
    // Taking the campaign by reference lets a row edit it in place; the generic lambdas in the
    // table get their parameter type from this signature.
    std::function<void(ContentCampaign&)> change;
    std::string message;  // empty: accepted
};

TEST(ContentCampaignValidate, EveryRule) {
    // The 64-byte id is built as 1 + 12 × 5 + 3 bytes, mixing all the permitted punctuation. The
    // last two rows break two rules at once and expect the message of the earlier one, so
    // reordering the validator's checks changes what users of it see.
    const Case cases[] = {
        {"valid", [](auto&) {}, ""},
        {"id 2 bytes", [](auto& c) { c.id = "ab"; }, kId},
        {"id leading hyphen", [](auto& c) { c.id = "-abc"; }, kId},
        {"id upper case", [](auto& c) { c.id = "abC"; }, kId},
        {"id 64 mixed", [](auto& c) { c.id = "0" + text_of(12, "a.b_-") + std::string(3, 'z'); }, ""},
        {"id 65", [](auto& c) { c.id = std::string(65, 'a'); }, kId},
        {"revision 0", [](auto& c) { c.revision = 0; }, kRevision},
        {"rollout 0", [](auto& c) { c.rolloutPercent = 0; }, ""},
        {"rollout 100", [](auto& c) { c.rolloutPercent = 100; }, ""},
        {"rollout 101", [](auto& c) { c.rolloutPercent = 101; }, kRevision},
        {"empty startsAt", [](auto& c) { c.startsAt = ""; }, ""},
        {"startsAt after endsAt", [](auto& c) { c.startsAt = "2027-01-01"; c.endsAt = "2020-01-01"; }, ""},
        {"startsAt 41 bytes", [](auto& c) { c.startsAt = std::string(41, '1'); }, kDate},
        {"endsAt 41 bytes", [](auto& c) { c.endsAt = std::string(41, '1'); }, kDate},
        {"endsAt 40 bytes", [](auto& c) { c.endsAt = std::string(40, '1'); }, ""},
        {"no channels", [](auto& c) { c.channels = {}; }, kChannel},
        {"four channels", [](auto& c) { c.channels = {"in_app", "windows", "kavo_banner", "in_app"}; }, kChannel},
        {"channel twice", [](auto& c) { c.channels = {"windows", "windows"}; }, ""},
        {"channel case", [](auto& c) { c.channels = {"In_app"}; }, kChannel},
        {"category known", [](auto& c) { c.category = "product_news"; }, ""},
        {"category empty", [](auto& c) { c.category = ""; }, kCategory},
        {"category other", [](auto& c) { c.category = "news"; }, kCategory},
        {"min version leading zeros", [](auto& c) { c.minAppVersion = "01.002.00003"; }, ""},
        {"min version two parts", [](auto& c) { c.minAppVersion = "1.2"; }, kVersion},
        {"max version four parts", [](auto& c) { c.maxAppVersion = "1.2.3.4"; }, kVersion},
        {"max version suffix", [](auto& c) { c.maxAppVersion = "1.2.3-beta"; }, kVersion},
        {"max version six digits", [](auto& c) { c.maxAppVersion = "1.2.123456"; }, kVersion},
        {"max version empty part", [](auto& c) { c.maxAppVersion = "1..3"; }, kVersion},
        {"platforms empty", [](auto& c) { c.platforms = std::vector<std::string>{}; }, kPlatform},
        {"platforms windows twice", [](auto& c) { c.platforms = std::vector<std::string>{"windows", "windows"}; }, ""},
        {"platforms other", [](auto& c) { c.platforms = std::vector<std::string>{"windows", "linux"}; }, kPlatform},
        {"image subdomain port fragment", [](auto& c) { c.imageUrl = "https://cdn.velko.test:8443/a.png#x"; }, ""},
        {"image with user", [](auto& c) { c.imageUrl = "https://u@cdn.velko.test/a.png"; }, kUrl},
        {"action plain http", [](auto& c) { c.actionUrl = "http://velko.test/"; }, kUrl},
        {"action other host", [](auto& c) { c.actionUrl = "https://notvelko.test/"; }, kUrl},
        {"sha lower", [](auto& c) { c.imageSha256 = std::string(64, 'a'); }, ""},
        {"sha upper", [](auto& c) { c.imageSha256 = std::string(64, 'A'); }, kSha},
        {"sha 63", [](auto& c) { c.imageSha256 = std::string(63, 'a'); }, kSha},
        {"no locales", [](auto& c) { c.locales.clear(); }, kLocales},
        {"13 locales", [](auto& c) { for (char k = 'a'; k < 'a' + 12; ++k) c.locales[std::string("x") + k] = {"h", "b", std::nullopt}; }, kLocales},
        {"12 locales", [](auto& c) { for (char k = 'a'; k < 'a' + 11; ++k) c.locales[std::string("x") + k] = {"h", "b", std::nullopt}; }, ""},
        {"locale key 1 byte", [](auto& c) { c.locales["t"] = {"h", "b", std::nullopt}; }, kCopy},
        {"locale key 5 bytes", [](auto& c) { c.locales["en-US"] = {"h", "b", std::nullopt}; }, ""},
        {"locale key 7 bytes", [](auto& c) { c.locales["en-US-x"] = {"h", "b", std::nullopt}; }, kCopy},
        {"headline empty", [](auto& c) { c.locales["tr"].headline = ""; }, kCopy},
        {"headline 100 two-byte", [](auto& c) { c.locales["tr"].headline = text_of(100, "\xc4\x9f"); }, ""},
        {"headline 100 four-byte", [](auto& c) { c.locales["tr"].headline = text_of(100, "\xf0\x9f\x8f\x81"); }, ""},
        {"headline 101", [](auto& c) { c.locales["tr"].headline = text_of(101, "a"); }, kCopy},
        {"body 400 three-byte", [](auto& c) { c.locales["tr"].body = text_of(400, "\xe2\x82\xac"); }, ""},
        {"body 401", [](auto& c) { c.locales["tr"].body = text_of(401, "a"); }, kCopy},
        {"body empty", [](auto& c) { c.locales["tr"].body = ""; }, kCopy},
        {"action label empty", [](auto& c) { c.locales["tr"].actionLabel = ""; }, kCopy},
        {"action label 40", [](auto& c) { c.locales["tr"].actionLabel = text_of(40, "\xc5\x9f"); }, ""},
        {"action label 41", [](auto& c) { c.locales["tr"].actionLabel = text_of(41, "a"); }, kCopy},
        // The first failing rule decides.
        {"id and revision bad", [](auto& c) { c.id = "X"; c.revision = 0; }, kId},
        {"channel and sha bad", [](auto& c) { c.channels = {}; c.imageSha256 = "A"; }, kChannel},
    };
    for (const auto& c : cases) {
        // A new baseline for each row keeps one row's change from leaking into the next.
        ContentCampaign campaign = valid_campaign();
        c.change(campaign);
        EXPECT_EQ(campaign_message(campaign), c.message) << c.what;
    }
}

TEST(ContentDocumentValidate, DocumentRulesAndCampaignOrder) {
    const std::string kDocument = "Velko icerik sozlesmesi gecersiz.";
    // Builds a document with no banners and no announcements, which is itself valid, so a row has
    // to add any campaign it wants checked.
    auto valid = [] {
        ControlContentResponse d;
        d.schemaVersion = "velko-content/v1";
        d.generatedAt = "2026-01-01T00:00:00Z";
        d.expiresAt = "2026-01-02T00:00:00Z";
        return d;
    };
    struct DocCase {
        const char* what;
        std::function<void(ControlContentResponse&)> change;
        std::string message;
    };
    // The order is document rules, primary banner, secondary banner, then announcements from first
    // to last. The announcement limit of 20 is a document rule, so 21 valid campaigns yield the
    // document message.
    const DocCase cases[] = {
        {"no campaigns", [](auto&) {}, ""},
        {"20 announcements", [](auto& d) { d.announcements.assign(20, valid_campaign()); }, ""},
        {"21 announcements", [](auto& d) { d.announcements.assign(21, valid_campaign()); }, kDocument},
        {"other schema", [](auto& d) { d.schemaVersion = "velko-content/v2"; }, kDocument},
        {"generatedAt 41", [](auto& d) { d.generatedAt = std::string(41, '2'); }, kDocument},
        {"expiresAt 41", [](auto& d) { d.expiresAt = std::string(41, '2'); }, kDocument},
        {"empty dates", [](auto& d) { d.generatedAt = ""; d.expiresAt = ""; }, ""},
        {"bad banner", [](auto& d) { d.kavoBanner = valid_campaign(); d.kavoBanner->id = "X"; }, kId},
        {"bad secondary", [](auto& d) { d.kavoSecondaryBanner = valid_campaign(); d.kavoSecondaryBanner->channels = {}; }, kChannel},
        {"all bad, primary wins",
         [](auto& d) {
             // All three places hold a bad campaign with a different fault; the revision message
             // shows that checking stopped at the primary banner.
             d.kavoBanner = valid_campaign();
             d.kavoBanner->revision = 0;
             d.kavoSecondaryBanner = valid_campaign();
             d.kavoSecondaryBanner->id = "X";
             d.announcements.push_back(valid_campaign());
             d.announcements.back().locales.clear();
         },
         kRevision},
        {"first bad announcement wins",
         [](auto& d) {
             // Entry 0 stays valid, entry 1 has a bad category and entry 2 a bad id. Within one
             // campaign the id is checked before the category, yet the category message wins,
             // because a campaign is checked completely before the next.
             d.announcements.assign(3, valid_campaign());
             d.announcements[1].category = "x";
             d.announcements[2].id = "X";
         },
         kCategory},
        {"document rule before campaigns",
         [](auto& d) { d.kavoBanner = valid_campaign(); d.kavoBanner->id = "X"; d.schemaVersion = ""; }, kDocument},
    };
    for (const auto& c : cases) {
        ControlContentResponse d = valid();
        c.change(d);
        auto result = content_document_validate(d, kSite);
        EXPECT_EQ(result ? std::string() : result.message(), c.message) << c.what;
    }
}

TEST(ContentRedirectPolicy, TwoAllowedRedirectsAtMost) {
    // value() needs a URL that parses, so the rows test the policy and not the parser.
    auto target = [](const char* text) { return parse_url(text).value(); };
    // These lists hold the URLs already requested, the original included, so their size is one
    // more than the number of redirects followed.
    const std::vector<std::string> one = {"https://velko.test/c"};
    const std::vector<std::string> two = {"https://velko.test/c", "https://velko.test/r1"};
    const std::vector<std::string> three = {"https://velko.test/c", "https://velko.test/r1", "https://velko.test/r2"};
    struct RCase { const char* url; const std::vector<std::string>* requested; RedirectDecision decision; };
    // With three URLs requested, two redirects are used up and even an allowed target is stopped.
    // The other stops have redirects left and fail on the target itself: scheme, foreign host, a
    // host that merely ends in the same letters, or a user name.
    const RCase cases[] = {
        {"https://velko.test/r1", &one, RedirectDecision::follow},
        {"https://cdn.velko.test/r2", &two, RedirectDecision::follow},
        {"https://velko.test/r3", &three, RedirectDecision::stop},
        {"http://velko.test/r1", &one, RedirectDecision::stop},
        {"https://other.example/r1", &one, RedirectDecision::stop},
        {"https://evilvelko.test/r1", &one, RedirectDecision::stop},
        {"https://user@velko.test/r1", &one, RedirectDecision::stop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_redirect_policy(target(c.url), *c.requested, kSite), c.decision) << c.url;
}

TEST(ShortText, CountsScalarValues) {
    // True means invalid, and an empty text counts as invalid.
    EXPECT_TRUE(short_text_invalid(""));
    EXPECT_FALSE(short_text_invalid(text_of(40, "\xc4\xb0")));  // 80 bytes, 40 characters
    EXPECT_TRUE(short_text_invalid(text_of(41, "\xc4\xb0")));
}

}  // namespace
}  // namespace velko::services
