/*
 * Checks the rules for notification content in two stages: whether a document and its campaigns
 * are well formed, and whether a well-formed campaign should be shown to this installation now.
 * Nearly all tests start from a valid document or campaign, change one thing and compare the exact
 * message or verdict, so a table row stands for one rule. Validation returns the first rule
 * broken, and several rows break two rules to pin the order. The later tests take the parts of the
 * eligibility decision singly: version bounds, rollout share and choice of language.
 */
#include "agent/content_step.h"

#include "core/rfc3339.h"
#include "support/platform_fakes.h"

#include <gtest/gtest.h>

#include <functional>

namespace velko::agent {
namespace {

const services::MakerSite kSite = services::MakerSite::for_host("velko.test");
// Its bucket has no influence on the eligibility cases, which use only rollout shares of 100 and
// 0.
const std::string kSeed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The fake clock stands at this instant, and the dates in the tables are chosen around it.
const std::string kNow = "2026-03-01T12:00:00Z";

std::int64_t unix_of(std::string_view text) { return unix_seconds(parse_rfc3339(text).value()); }

// Passes every validation rule and is eligible at kNow: the window runs from a month before to a
// month after, the rollout is complete and the windows channel is present. Optional fields stay
// unset, so a row that sets one tests that field alone.
Campaign valid_campaign() {
    Campaign c;
    c.id = "spring-sale";
    c.revision = 2;
    c.enabled = true;
    c.startsAt = "2026-02-01T00:00:00Z";
    c.endsAt = "2026-04-01T00:00:00Z";
    c.rolloutPercent = 100;
    c.channels = {"windows", "in_app"};
    c.locales["tr"] = {"Başlık", "Gövde", "Aç"};
    return c;
}

// Generated one hour before kNow and expiring twelve hours after it, well inside both limits of
// the document window.
ContentResponse valid_document() {
    ContentResponse d;
    d.schemaVersion = "velko-content/v1";
    d.generatedAt = "2026-03-01T11:00:00Z";
    d.expiresAt = "2026-03-02T00:00:00Z";
    d.announcements = {valid_campaign()};
    return d;
}

// Repeats a unit, not a byte. With a letter such as ş, 100 repeats are 200 bytes of UTF-8, and so
// the length cases show that the limits count characters.
std::string repeated(std::size_t count, std::string_view unit) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += unit;
    return s;
}

class ContentChecks : public ::testing::Test {
protected:
    platform::FakeClock clock;
    void SetUp() override { clock.set_unix_seconds(unix_of(kNow)); }

    // Success becomes an empty string, so one table column can hold both the accepted and the
    // refused cases.
    std::string document_message(const ContentResponse& d) {
        auto result = validate_content_response(d, kSite, clock);
        return result ? std::string() : result.message();
    }
};

// Several rules share one message. The identity text, for instance, covers id, revision, rollout
// percentage and channels, so a matching message shows which group of rules refused the input, not
// which single rule.
const std::string kDocumentContract = "bildirim içerik sözleşmesi geçersiz";
const std::string kWindow = "bildirim içerik cevabı süresi geçersiz";
const std::string kIdentity = "bildirim kampanya kimliği/kanalı geçersiz";
const std::string kRange = "bildirim kampanya zaman aralığı geçersiz";
const std::string kCategory = "bildirim kampanya kategorisi geçersiz";
const std::string kSemver = "bildirim app sürüm hedefi semver değil";
const std::string kPlatform = "bildirim platform hedefi geçersiz";
const std::string kUrlOutside = "bildirim URL alanı izinli Velko HTTPS alanında değil";
const std::string kHash = "bildirim görsel hash alanı geçersiz";
const std::string kLocales = "bildirim dil listesi geçersiz";
const std::string kCopy = "bildirim yerelleştirme alanı geçersiz";

TEST_F(ContentChecks, DocumentRulesAndTheirOrder) {
    struct Case { const char* what; std::function<void(ContentResponse&)> change; std::string message; };
    // generatedAt may lie up to ten minutes ahead: 12:10:00 passes, 12:10:01 does not. Offsets are
    // resolved first, so 15:05 at +03:00 is 12:05 UTC and passes, while 12:05 at -03:00 is 15:05
    // UTC and fails. expiresAt must be later than now; equal is too late. Both dates are parsed
    // before either is compared with the clock.
    const Case cases[] = {
        {"valid", [](auto&) {}, ""},
        {"schema", [](auto& d) { d.schemaVersion = "velko-content/v2"; }, kDocumentContract},
        {"21 announcements", [](auto& d) { d.announcements.assign(21, valid_campaign()); }, kDocumentContract},
        {"20 announcements", [](auto& d) { d.announcements.assign(20, valid_campaign()); }, ""},
        {"generatedAt form", [](auto& d) { d.generatedAt = "2026-03-01 11:00:00Z"; },
         "bildirim içeriği generatedAt RFC3339 değil"},
        {"expiresAt form", [](auto& d) { d.expiresAt = "tomorrow"; }, "bildirim içeriği expiresAt RFC3339 değil"},
        {"form before window", [](auto& d) { d.generatedAt = "2030-01-01T00:00:00Z"; d.expiresAt = "x"; },
         "bildirim içeriği expiresAt RFC3339 değil"},
        {"generated now + 10 min", [](auto& d) { d.generatedAt = "2026-03-01T12:10:00Z"; }, ""},
        {"generated now + 10 min 1 s", [](auto& d) { d.generatedAt = "2026-03-01T12:10:01Z"; }, kWindow},
        {"generated at +03:00, 5 min ahead", [](auto& d) { d.generatedAt = "2026-03-01T15:05:00+03:00"; }, ""},
        {"generated at -03:00, 3 h ahead", [](auto& d) { d.generatedAt = "2026-03-01T12:05:00-03:00"; }, kWindow},
        {"expires now", [](auto& d) { d.expiresAt = kNow; }, kWindow},
        {"expires one second on", [](auto& d) { d.expiresAt = "2026-03-01T12:00:01Z"; }, ""},
        {"banner checked first",
         [](auto& d) {
             // The banner and the first announcement are both broken, with different messages, so
             // the category message proves that the banner is examined first.
             d.kavoBanner = valid_campaign();
             d.kavoBanner->category = "news";
             d.announcements[0].revision = 0;
         },
         kCategory},
        {"secondary banner before announcements",
         [](auto& d) {
             d.kavoSecondaryBanner = valid_campaign();
             // Set but empty, which is refused; an absent list is what the valid campaign has. The
             // broken announcement behind it must not be reported.
             d.kavoSecondaryBanner->platforms = std::vector<std::string>{};
             d.announcements[0].revision = 0;
         },
         kPlatform},
        {"second announcement",
         [](auto& d) {
             // The first announcement stays valid, so this fails only if the check goes on to the
             // rest of the list.
             d.announcements.push_back(valid_campaign());
             d.announcements[1].imageSha256 = "AB";
         },
         kHash},
    };
    for (const auto& c : cases) {
        // Each row changes a fresh document, so no change carries over into the next row.
        ContentResponse d = valid_document();
        c.change(d);
        EXPECT_EQ(document_message(d), c.message) << c.what;
    }
}

TEST_F(ContentChecks, CampaignRules) {
    struct Case { const char* what; std::function<void(Campaign&)> change; std::string message; };
    // Dates are compared as instants: 03:00 at +03:00 on 1 February equals the start at 00:00 UTC,
    // so that window is empty and refused although the texts differ. 30 February has the right
    // form but does not exist, and fails as a date. A minimum version above the maximum passes,
    // because each bound is checked only for its form.
    const Case cases[] = {
        {"revision 0", [](auto& c) { c.revision = 0; }, kIdentity},
        {"rollout 101", [](auto& c) { c.rolloutPercent = 101; }, kIdentity},
        {"four channels", [](auto& c) { c.channels = {"windows", "in_app", "kavo_banner", "windows"}; }, kIdentity},
        {"no channel", [](auto& c) { c.channels = {}; }, kIdentity},
        {"unknown channel", [](auto& c) { c.channels = {"Windows"}; }, kIdentity},
        {"id upper case", [](auto& c) { c.id = "Spring"; }, kIdentity},
        {"id before dates", [](auto& c) { c.id = "x"; c.startsAt = "bad"; }, kIdentity},
        {"startsAt form", [](auto& c) { c.startsAt = "2026-02-30T00:00:00Z"; }, "bildirim içeriği startsAt RFC3339 değil"},
        {"endsAt form", [](auto& c) { c.endsAt = ""; }, "bildirim içeriği endsAt RFC3339 değil"},
        {"empty window", [](auto& c) { c.endsAt = c.startsAt; }, kRange},
        {"same instant, other offset", [](auto& c) { c.endsAt = "2026-02-01T03:00:00+03:00"; }, kRange},
        {"reversed window", [](auto& c) { std::swap(c.startsAt, c.endsAt); }, kRange},
        {"category case", [](auto& c) { c.category = "Survey"; }, kCategory},
        {"category known", [](auto& c) { c.category = "app_update"; }, ""},
        {"min with leading zero", [](auto& c) { c.minAppVersion = "1.02.0"; }, kSemver},
        {"min with pre-release", [](auto& c) { c.minAppVersion = "1.3.0-beta.1"; }, ""},
        {"max with build, long number", [](auto& c) { c.maxAppVersion = "123456.0.0+build.7"; }, ""},
        {"max two parts", [](auto& c) { c.maxAppVersion = "1.2"; }, kSemver},
        {"bounds not compared", [](auto& c) { c.minAppVersion = "3.0.0"; c.maxAppVersion = "1.0.0"; }, ""},
        {"platforms empty", [](auto& c) { c.platforms = std::vector<std::string>{}; }, kPlatform},
        {"platforms other", [](auto& c) { c.platforms = std::vector<std::string>{"windows", "linux"}; }, kPlatform},
        {"image with fragment", [](auto& c) { c.imageUrl = "https://cdn.velko.test/a.png#x"; }, kUrlOutside},
        {"image on subdomain", [](auto& c) { c.imageUrl = "https://cdn.velko.test/a.png"; }, ""},
        {"action not a URL", [](auto& c) { c.actionUrl = "not a url"; }, "bildirim URL alanı geçersiz"},
        {"action without host", [](auto& c) { c.actionUrl = "mailto:info@velko.test"; }, "bildirim URL host alanı yok"},
        {"action over http", [](auto& c) { c.actionUrl = "http://velko.test/a"; }, kUrlOutside},
        {"action with user", [](auto& c) { c.actionUrl = "https://me@velko.test/a"; }, kUrlOutside},
        {"hash upper case", [](auto& c) { c.imageSha256 = std::string(64, 'A'); }, kHash},
        {"hash 63", [](auto& c) { c.imageSha256 = std::string(63, 'a'); }, kHash},
        {"hash 64", [](auto& c) { c.imageSha256 = std::string(64, 'a'); }, ""},
        {"no locales", [](auto& c) { c.locales.clear(); }, kLocales},
        {"13 locales",
         [](auto& c) {
             // Adds thirteen well-formed keys, xa to xm, beside the tr already there, so the size
             // of the map is the only thing wrong.
             for (char second = 'a'; second <= 'm'; ++second) c.locales[std::string("x") + second] = {"h", "b", {}};
         },
         kLocales},
        {"key with region", [](auto& c) { c.locales["tr-TR"] = {"h", "b", {}}; }, ""},
        {"key region lower", [](auto& c) { c.locales["tr-tr"] = {"h", "b", {}}; }, kCopy},
        {"key upper", [](auto& c) { c.locales["TR"] = {"h", "b", {}}; }, kCopy},
        {"key three letters", [](auto& c) { c.locales["tur"] = {"h", "b", {}}; }, kCopy},
        {"headline 100", [](auto& c) { c.locales["tr"].headline = repeated(100, "ş"); }, ""},
        {"headline 101", [](auto& c) { c.locales["tr"].headline = repeated(101, "ş"); }, kCopy},
        {"headline empty", [](auto& c) { c.locales["tr"].headline = ""; }, kCopy},
        {"body 400", [](auto& c) { c.locales["tr"].body = repeated(400, "ğ"); }, ""},
        {"body 401", [](auto& c) { c.locales["tr"].body = repeated(401, "a"); }, kCopy},
        {"label 40", [](auto& c) { c.locales["tr"].actionLabel = repeated(40, "İ"); }, ""},
        {"label 41", [](auto& c) { c.locales["tr"].actionLabel = repeated(41, "a"); }, kCopy},
        {"label empty", [](auto& c) { c.locales["tr"].actionLabel = ""; }, kCopy},
        {"enabled not examined", [](auto& c) { c.enabled = false; }, ""},
    };
    for (const auto& c : cases) {
        Campaign campaign = valid_campaign();
        c.change(campaign);
        // No clock is passed: validation judges the order of the two dates, not whether the
        // campaign is running now. That is left to campaign_is_eligible.
        auto result = validate_campaign(campaign, kSite);
        EXPECT_EQ(result ? std::string() : result.message(), c.message) << c.what;
    }
}

TEST_F(ContentChecks, Eligibility) {
    const SemVer app = parse_semver("1.2.25").value();
    struct Case { const char* what; std::function<void(Campaign&)> change; bool eligible; };
    // The time window includes its start and excludes its end, so a campaign starting now is shown
    // and one ending now is not; 13:00 at +01:00 is the same instant as now. Both version bounds
    // include the version they name: 1.2.25 passes with either bound set to 1.2.25.
    const Case cases[] = {
        {"valid", [](auto&) {}, true},
        {"disabled", [](auto& c) { c.enabled = false; }, false},
        {"no windows channel", [](auto& c) { c.channels = {"in_app", "kavo_banner"}; }, false},
        {"starts now", [](auto& c) { c.startsAt = kNow; }, true},
        {"starts in a second", [](auto& c) { c.startsAt = "2026-03-01T12:00:01Z"; }, false},
        {"ends now", [](auto& c) { c.endsAt = kNow; }, false},
        {"ends now, written at +01:00", [](auto& c) { c.endsAt = "2026-03-01T13:00:00+01:00"; }, false},
        {"platforms windows", [](auto& c) { c.platforms = std::vector<std::string>{"windows"}; }, true},
        {"min equal", [](auto& c) { c.minAppVersion = "1.2.25"; }, true},
        {"min above", [](auto& c) { c.minAppVersion = "1.2.26"; }, false},
        {"max equal", [](auto& c) { c.maxAppVersion = "1.2.25"; }, true},
        {"max below", [](auto& c) { c.maxAppVersion = "1.2.24"; }, false},
        {"unparsable bound counts as absent", [](auto& c) { c.minAppVersion = "9"; }, true},
        {"rollout 0", [](auto& c) { c.rolloutPercent = 0; }, false},
        {"category not examined", [](auto& c) { c.category = "anything"; }, true},
    };
    for (const auto& c : cases) {
        Campaign campaign = valid_campaign();
        c.change(campaign);
        // Runs without prior validation, so values that validate_campaign would refuse reach this
        // function. A bound such as "9" is ignored and an unknown category plays no part.
        auto eligible = campaign_is_eligible(campaign, app, kSeed, clock);
        // Not being eligible is a normal result, so the call itself has to succeed in every row
        // before the verdict is read.
        ASSERT_TRUE(eligible) << c.what << ": " << eligible.message();
        EXPECT_EQ(*eligible, c.eligible) << c.what;
    }

    // Only a date that does not parse is an error, and only once the earlier rules have passed.
    Campaign bad = valid_campaign();
    bad.endsAt = "later";
    EXPECT_EQ(campaign_is_eligible(bad, app, kSeed, clock).message(), "bildirim içeriği endsAt RFC3339 değil");
    bad.enabled = false;
    // Tests that the call succeeded, not that the campaign is eligible. The disabled flag settles
    // the verdict before the unparsable date is reached.
    EXPECT_TRUE(campaign_is_eligible(bad, app, kSeed, clock));
}

TEST(VersionWindow, PreReleaseAndBuildMetadata) {
    // The bound comes first and may be absent, hence the optional. The running version comes
    // second and is always present, so the calls unwrap it.
    auto v = [](std::string_view text) { return std::optional<SemVer>(parse_semver(text).value()); };
    // A pre-release sorts below its release: 1.3.0-rc.1 does not reach a minimum of 1.3.0, while
    // 1.3.0 satisfies a minimum of 1.3.0-rc.1.
    EXPECT_TRUE(app_version_below_min(v("1.3.0"), *v("1.3.0-rc.1")));
    EXPECT_FALSE(app_version_below_min(v("1.3.0-rc.1"), *v("1.3.0")));
    EXPECT_TRUE(app_version_below_min(v("1.3.0-rc.10"), *v("1.3.0-rc.9")));  // numeric, not text
    EXPECT_TRUE(app_version_below_min(v("1.3.0-alpha"), *v("1.3.0-1")));     // numeric below alphanumeric
    // Build metadata takes part in the comparison here: 1.3.0+build.1 sorts above plain 1.3.0, so
    // a maximum of 1.3.0 shuts it out.
    EXPECT_TRUE(app_version_above_max(v("1.3.0"), *v("1.3.0+build.1")));
    EXPECT_FALSE(app_version_above_max(v("1.3.0+build.1"), *v("1.3.0")));
    // An absent bound excludes nothing, however low or high the running version is.
    EXPECT_FALSE(app_version_below_min(std::nullopt, *v("0.0.1")));
    EXPECT_FALSE(app_version_above_max(std::nullopt, *v("99.0.0")));
}

TEST(Rollout, BucketFromSeedAndId) {
    // Buckets computed independently with Python's hashlib for the id "spring-sale".
    const std::string in = repeated(32, "20");
    const std::string out = repeated(32, "2d");
    EXPECT_EQ(campaign_rollout_bucket(in, "spring-sale"), 49);
    EXPECT_EQ(campaign_rollout_bucket(out, "spring-sale"), 50);

    Campaign c = valid_campaign();
    // A campaign reaches the buckets below its percentage. At 50 that takes in bucket 49 but not
    // 50, and at 51 bucket 50 joins. Raising the share therefore only adds installations, since
    // the bucket depends on seed and id and not on the percentage.
    c.rolloutPercent = 50;
    EXPECT_TRUE(campaign_in_rollout(in, c));
    EXPECT_FALSE(campaign_in_rollout(out, c));
    c.rolloutPercent = 51;
    EXPECT_TRUE(campaign_in_rollout(out, c));
    c.rolloutPercent = 100;
    EXPECT_TRUE(campaign_in_rollout(out, c));
    c.rolloutPercent = 0;
    EXPECT_FALSE(campaign_in_rollout(in, c));
}

TEST(Locale, ChoiceOrder) {
    struct Case { std::string language; std::vector<std::string> keys; std::string chosen; };
    // The order is the exact key, then the part before the hyphen, then en, then the first key in
    // byte order. So tr-TR falls back to tr even when en is present, and de with only fr and es
    // gets es, although fr is listed first.
    const Case cases[] = {
        {"tr", {"de", "en"}, "en"},
        {"tr", {"de", "fr"}, "de"},
        {"tr", {"de", "en", "tr"}, "tr"},
        {"tr-TR", {"en", "tr"}, "tr"},
        {"tr-TR", {"tr", "tr-TR"}, "tr-TR"},
        {"TR", {"de", "tr"}, "de"},  // byte-wise, case-sensitive
        {"de", {"fr", "es"}, "es"},
    };
    for (const auto& c : cases) {
        Campaign campaign = valid_campaign();
        campaign.locales.clear();
        // The headline repeats the key, so the returned copy reveals which entry was chosen.
        for (const auto& key : c.keys) campaign.locales[key] = {key, "b", {}};
        const LocalizedCopy* copy = pick_campaign_locale(campaign, c.language);
        ASSERT_NE(copy, nullptr) << c.language;
        EXPECT_EQ(copy->headline, c.chosen) << c.language;
    }
    Campaign none = valid_campaign();
    none.locales.clear();
    // With no locales there is nothing to fall back to and the result is null. Validation refuses
    // such a campaign, but a caller that skips it has to check.
    EXPECT_EQ(pick_campaign_locale(none, "tr"), nullptr);
}

}  // namespace
}  // namespace velko::agent
