/*
 * Decides whether a content document may be used at all, and then which of its announcements apply
 * to this installation and in which language. validate_content_response checks the document's own
 * fields and passes each banner and announcement to validate_campaign, so one bad campaign rejects
 * the whole document. campaign_is_eligible then tests one campaign against the clock, the app
 * version and the rollout seed, and pick_campaign_locale chooses the copy. The later functions do
 * not repeat the full checks, so validation belongs first. No state is kept between calls.
 */
#include "agent/content_step.h"

#include "core/hex.h"
#include "core/rfc3339.h"
#include "core/sha256.h"
#include "core/unicode.h"
#include "services/endpoints.h"
#include "services/one_of.h"

#include <algorithm>
#include <chrono>

namespace velko::agent {
namespace {

using services::one_of;

DateTime clock_now(const platform::Clock& clock) {
    using namespace std::chrono;
    const auto since_epoch = clock.wall_now().time_since_epoch();
    // Rounding down rather than toward zero keeps the nanoseconds from going negative before 1970:
    // half a second before the epoch gives second -1 and 500,000,000 ns.
    const auto seconds = floor<std::chrono::seconds>(since_epoch);
    const auto nanos = duration_cast<nanoseconds>(since_epoch - seconds);
    return datetime_from_unix(seconds.count(), static_cast<std::uint32_t>(nanos.count()));
}

Result<DateTime> parse_content_date(std::string_view text, std::string_view field) {
    auto parsed = parse_rfc3339(text);
    if (!parsed) return make_error("bildirim içeriği " + std::string(field) + " RFC3339 değil");
    return parsed;
}

bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool upper_letter(char c) { return c >= 'A' && c <= 'Z'; }

// "tr" or "tr-TR".
bool locale_key_valid(std::string_view key) {
    // The size is tested before the characters are indexed, so an empty or short key is refused
    // without reading past its end. "TR", "tur" and "tr_TR" all fail.
    if (key.size() == 2) return lower_letter(key[0]) && lower_letter(key[1]);
    return key.size() == 5 && lower_letter(key[0]) && lower_letter(key[1]) && key[2] == '-' &&
           upper_letter(key[3]) && upper_letter(key[4]);
}

// Lengths count Unicode scalar values, not bytes, so "ş" uses one of the headline's 100 places
// although it takes two bytes in UTF-8. An absent action label is fine; a present one must pass
// the short text rule.
bool copy_valid(std::string_view key, const LocalizedCopy& copy) {
    const std::size_t headline = count_scalars(copy.headline);
    const std::size_t body = count_scalars(copy.body);
    return locale_key_valid(key) && headline >= 1 && headline <= 100 && body >= 1 && body <= 400 &&
           !(copy.actionLabel && services::short_text_invalid(*copy.actionLabel));
}

// A rollout of 0 is valid here and simply reaches nobody. "windows" need not be among the
// channels: a campaign for other channels is still well formed and is sorted out by
// campaign_is_eligible.
bool identity_valid(const Campaign& c) {
    return services::campaign_id_is_valid(c.id) && c.revision != 0 && c.rolloutPercent <= 100 &&
           !c.channels.empty() && c.channels.size() <= 3 &&
           std::all_of(c.channels.begin(), c.channels.end(),
                       [](const std::string& ch) { return services::campaign_channel_is_valid(ch); });
}

// A bound that does not parse counts as absent; a checked document holds none.
std::optional<SemVer> parsed_bound(const std::optional<std::string>& bound) {
    if (!bound) return std::nullopt;
    auto parsed = parse_semver(*bound);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

}  // namespace

Result<void> validate_campaign(const Campaign& c, const services::MakerSite& site) {
    if (!identity_valid(c)) return make_error("bildirim kampanya kimliği/kanalı geçersiz");
    VELKO_TRY(DateTime starts, parse_content_date(c.startsAt, "startsAt"));
    VELKO_TRY(DateTime ends, parse_content_date(c.endsAt, "endsAt"));
    // Equal dates are refused too: the end is exclusive in campaign_is_eligible, so such a window
    // would contain no moment.
    if (compare_utc_datetime(starts, ends) != std::strong_ordering::less)
        return make_error("bildirim kampanya zaman aralığı geçersiz");
    if (c.category && !one_of(*c.category, {"survey", "service", "firmware", "app_update", "product_news"}))
        return make_error("bildirim kampanya kategorisi geçersiz");
    for (const auto* bound : {&c.minAppVersion, &c.maxAppVersion})
        if (*bound && !parse_semver(**bound)) return make_error("bildirim app sürüm hedefi semver değil");
    // An absent list means no platform restriction, whereas an empty one is an error. Since the
    // test covers each entry, a list that mixes "windows" with another name is refused as well.
    if (c.platforms && (c.platforms->empty() || !std::all_of(c.platforms->begin(), c.platforms->end(),
                                                             [](const std::string& p) { return p == "windows"; })))
        return make_error("bildirim platform hedefi geçersiz");
    // The loop variable points to an optional, hence the double dereference. The parsed URL is
    // dropped; only the verdict of the notification URL rule matters here.
    for (const auto* link : {&c.imageUrl, &c.actionUrl})
        if (*link) VELKO_TRY_VOID(services::notification_url_parse(**link, site));
    if (c.imageSha256 && !is_hex_lower(*c.imageSha256, 64))
        return make_error("bildirim görsel hash alanı geçersiz");
    if (c.locales.empty() || c.locales.size() > 12) return make_error("bildirim dil listesi geçersiz");
    for (const auto& [key, copy] : c.locales)
        if (!copy_valid(key, copy)) return make_error("bildirim yerelleştirme alanı geçersiz");
    return {};
}

Result<void> validate_content_response(const ContentResponse& document, const services::MakerSite& site,
                                       const platform::Clock& clock) {
    if (document.schemaVersion != "velko-content/v1" || document.announcements.size() > kMaxAnnouncements)
        return make_error("bildirim içerik sözleşmesi geçersiz");
    VELKO_TRY(DateTime generated, parse_content_date(document.generatedAt, "generatedAt"));
    VELKO_TRY(DateTime expires, parse_content_date(document.expiresAt, "expiresAt"));
    const DateTime now = clock_now(clock);
    // Allows for a local clock up to ten minutes behind: at 12:00:00 a document generated at
    // 12:10:00 passes and one from 12:10:01 fails. Expiry has no such margin, so a document that
    // expires exactly now is already refused.
    if (compare_utc_datetime(generated, add_ten_minutes(now)) == std::strong_ordering::greater ||
        compare_utc_datetime(expires, now) != std::strong_ordering::greater)
        return make_error("bildirim içerik cevabı süresi geçersiz");
    for (const auto* banner : {&document.kavoBanner, &document.kavoSecondaryBanner})
        if (*banner) VELKO_TRY_VOID(validate_campaign(**banner, site));
    for (const auto& announcement : document.announcements) VELKO_TRY_VOID(validate_campaign(announcement, site));
    return {};
}

Result<bool> campaign_is_eligible(const Campaign& c, const SemVer& app_version, std::string_view seed,
                                  const platform::Clock& clock) {
    // Read once, so both ends of the window are compared with the same instant.
    const DateTime now = clock_now(clock);
    if (!c.enabled) return false;
    if (std::find(c.channels.begin(), c.channels.end(), "windows") == c.channels.end()) return false;
    // Dates are parsed only after the enabled and channel tests, and endsAt only once the campaign
    // has started. A bad date in a campaign already ruled out therefore gives false, not an error.
    VELKO_TRY(DateTime starts, parse_content_date(c.startsAt, "startsAt"));
    if (compare_utc_datetime(starts, now) == std::strong_ordering::greater) return false;
    VELKO_TRY(DateTime ends, parse_content_date(c.endsAt, "endsAt"));
    if (compare_utc_datetime(ends, now) != std::strong_ordering::greater) return false;
    if (c.platforms && !targets_windows(*c.platforms)) return false;
    if (app_version_below_min(parsed_bound(c.minAppVersion), app_version)) return false;
    if (app_version_above_max(parsed_bound(c.maxAppVersion), app_version)) return false;
    return campaign_in_rollout(seed, c);
}

std::uint16_t campaign_rollout_bucket(std::string_view seed, std::string_view campaign_id) {
    Sha256 hash;
    // The zero byte keeps the pairs "ab", "c" and "a", "bc" from hashing alike; its length is
    // given because a plain "\0" literal would become an empty view. The revision is not hashed,
    // so a new revision of a campaign keeps the same bucket for a seed.
    hash.update(seed).update(std::string_view("\0", 1)).update(campaign_id);
    const Sha256Digest digest = hash.finish();
    // Digest bytes 0x12 0x34 make 4660, which gives bucket 60. The result is always 0 to 99.
    return static_cast<std::uint16_t>(((digest[0] << 8) | digest[1]) % 100);
}

bool campaign_in_rollout(std::string_view seed, const Campaign& campaign) {
    if (campaign.rolloutPercent >= 100) return true;
    if (campaign.rolloutPercent == 0) return false;
    // A rollout of 25 admits buckets 0 to 24. As the bucket is fixed for a seed and id, raising
    // the percentage only adds installations and drops none.
    return campaign_rollout_bucket(seed, campaign.id) < campaign.rolloutPercent;
}

bool app_version_below_min(const std::optional<SemVer>& min, const SemVer& app_version) {
    // With a minimum of 2.1.0, version 2.0.9 is below and 2.1.0 is not. The absent bound is tested
    // first, so it is never dereferenced.
    return min && compare_semver(app_version, *min) == std::strong_ordering::less;
}

bool app_version_above_max(const std::optional<SemVer>& max, const SemVer& app_version) {
    return max && compare_semver(app_version, *max) == std::strong_ordering::greater;
}

bool targets_windows(const std::vector<std::string>& platforms) {
    return std::find(platforms.begin(), platforms.end(), "windows") != platforms.end();
}

const LocalizedCopy* pick_campaign_locale(const Campaign& campaign, std::string_view language) {
    const auto& locales = campaign.locales;
    if (locales.empty()) return nullptr;
    // For "tr-TR" this is "tr". Without a hyphen, find gives npos and the whole language is kept,
    // so the same key is merely looked up twice.
    const std::string_view primary = language.substr(0, language.find('-'));
    for (std::string_view key : {language, primary, std::string_view("en")})
        if (auto it = locales.find(std::string(key)); it != locales.end()) return &it->second;
    // Reached when neither the language nor English has a copy; the earlier empty test makes
    // begin() valid here.
    return &locales.begin()->second;
}

}  // namespace velko::agent
