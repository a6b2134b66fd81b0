/*
 * Decides whether a decoded content document may be used. The document check tests the outer
 * fields and then passes the banners and announcements to the campaign check, which in turn relies
 * on the helpers for versions, texts and URLs. The first failure ends the whole check, so one bad
 * campaign rejects the entire document. The URL rule is shared with the redirect policy, which
 * holds redirect targets to the same site as the links inside campaigns.
 */
#include "services/content.h"

#include "core/hex.h"
#include "core/unicode.h"
#include "core/url.h"
#include "services/endpoints.h"
#include "services/one_of.h"

#include <algorithm>
#include <cstddef>

namespace velko::services {
namespace {

// Exactly three dot-separated parts of 1 to 5 ASCII digits.
bool version_bound_valid(std::string_view text) {
    // Walks the text one dot at a time. "1.2.25" yields "1", "2" and "25", so parts ends at 3 and
    // the bound is valid; "1.2" stops at 2 and fails.
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The empty test catches a leading, doubled or trailing dot: "1.2." leaves an empty last
        // part. Explicit digit ranges also refuse signs, spaces and suffixes such as "-beta".
        if (part.empty() || part.size() > 5 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 3;
}

bool copy_valid(std::string_view key, const ContentLocalizedCopy& copy) {
    // Texts are measured in Unicode scalar values, so a Turkish letter counts as one although it
    // takes two bytes in UTF-8. The locale key below is measured in bytes.
    std::size_t headline = count_scalars(copy.headline);
    std::size_t body = count_scalars(copy.body);
    // A missing action label is accepted, but one that is present must hold 1 to 40 scalars; an
    // empty string does not count as missing.
    return key.size() >= 2 && key.size() <= 5 && headline >= 1 && headline <= 100 && body >= 1 &&
           body <= 400 && !(copy.actionLabel && short_text_invalid(*copy.actionLabel));
}

}  // namespace

bool short_text_invalid(std::string_view text) {
    std::size_t count = count_scalars(text);
    return count == 0 || count > 40;
}

bool campaign_url_is_allowed(std::string_view text, const MakerSite& site) {
    auto url = parse_url(text);
    // The order matters: url is dereferenced only after parsing succeeded, so unparsable text
    // simply gives false.
    return url && url->has_host() && url->username.empty() && url->password.empty() &&
           is_https_on_host(*url, site.domain);
}

RedirectDecision content_redirect_policy(const Url& target, const std::vector<std::string>& requested,
                                         const MakerSite& site) {
    // Up to two entries in requested still allow the next hop; a third stops the chain whatever
    // the target is.
    if (requested.size() > 2) return RedirectDecision::stop;
    return campaign_url_is_allowed(target.serialize(), site) ? RedirectDecision::follow
                                                             : RedirectDecision::stop;
}

Result<void> content_campaign_validate(const ContentCampaign& c, const MakerSite& site) {
    if (!campaign_id_is_valid(c.id)) return make_error("Icerik kampanya kimligi gecersiz.");
    // rolloutPercent is an 8-bit value and could hold up to 255, so the upper bound needs its own
    // test. Revision 0 is refused here as it is when click links are built and events are sent.
    if (c.revision == 0 || c.rolloutPercent > 100)
        return make_error("Icerik kampanya revision/rollout alani gecersiz.");
    // These are limits on byte length; the text is not parsed as a date at this point.
    if (c.startsAt.size() > 40 || c.endsAt.size() > 40)
        return make_error("Icerik kampanya tarih alani gecersiz.");
    if (c.channels.empty() || c.channels.size() > 3 ||
        !std::all_of(c.channels.begin(), c.channels.end(),
                     [](const std::string& ch) { return one_of(ch, {"in_app", "windows", "kavo_banner"}); }))
        return make_error("Icerik kampanya kanali gecersiz.");
    if (c.category && !one_of(*c.category, {"survey", "service", "firmware", "app_update", "product_news"}))
        return make_error("Icerik kampanya kategorisi gecersiz.");
    // The loop holds pointers to the optionals to avoid copying them. The first dereference tests
    // for presence and the second reaches the text, so an absent bound passes.
    for (const auto* bound : {&c.minAppVersion, &c.maxAppVersion})
        if (*bound && !version_bound_valid(**bound))
            return make_error("Icerik uygulama surum siniri gecersiz.");
    // An absent platform list passes, while a list that is present but empty is an error.
    if (c.platforms && (c.platforms->empty() ||
                        !std::all_of(c.platforms->begin(), c.platforms->end(),
                                     [](const std::string& p) { return p == "windows"; })))
        return make_error("Icerik platform hedefi gecersiz.");
    for (const auto* link : {&c.imageUrl, &c.actionUrl})
        if (*link && !campaign_url_is_allowed(**link, site))
            return make_error("Icerik URL alani izinli Velko HTTPS alaninda degil.");
    if (c.imageSha256 && !is_hex_lower(*c.imageSha256, 64))
        return make_error("Icerik gorsel SHA256 alani gecersiz.");
    if (c.locales.empty() || c.locales.size() > 12) return make_error("Icerik dil listesi gecersiz.");
    // The map's keys are unique, so the size limit above counts distinct locales.
    for (const auto& [key, copy] : c.locales)
        if (!copy_valid(key, copy)) return make_error("Icerik dil/metin alani gecersiz.");
    return {};
}

Result<void> content_document_validate(const ControlContentResponse& d, const MakerSite& site) {
    if (d.schemaVersion != "velko-content/v1" || d.generatedAt.size() > 40 || d.expiresAt.size() > 40 ||
        d.announcements.size() > 20)
        return make_error("Velko icerik sozlesmesi gecersiz.");
    // A banner that is absent is skipped; the document stays valid without either of them.
    for (const auto* banner : {&d.kavoBanner, &d.kavoSecondaryBanner})
        if (*banner) VELKO_TRY_VOID(content_campaign_validate(**banner, site));
    for (const auto& announcement : d.announcements)
        VELKO_TRY_VOID(content_campaign_validate(announcement, site));
    return {};
}

}  // namespace velko::services
