#pragma once
// The maker's content document: records, the strict reader, the compact writer and the desktop
// program's checks. The agent reads the same records under its own record names (they appear in
// reader errors only) and applies its own stricter checks.
#include "core/http.h"
#include "core/json.h"
#include "core/result.h"
#include "services/site.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::services {

// The two programs read the same records; only the names their reader errors carry differ.
struct DesktopContentNames {
    static constexpr std::string_view response = "ControlContentResponse";
    static constexpr std::string_view campaign = "ContentCampaign";
    static constexpr std::string_view copy = "ContentLocalizedCopy";
};
struct AgentContentNames {
    static constexpr std::string_view response = "ContentResponse";
    static constexpr std::string_view campaign = "Campaign";
    static constexpr std::string_view copy = "LocalizedCopy";
};

template <class Names>
struct BasicContentLocalizedCopy {
    std::string headline;
    std::string body;
    std::optional<std::string> actionLabel;
    bool operator==(const BasicContentLocalizedCopy&) const = default;
};

template <class Names>
struct BasicContentCampaign {
    std::string id;
    std::uint32_t revision = 0;
    bool enabled = false;
    std::string startsAt;
    std::string endsAt;
    std::uint8_t rolloutPercent = 0;
    std::vector<std::string> channels;
    std::optional<std::string> category;
    std::optional<std::string> minAppVersion;
    std::optional<std::string> maxAppVersion;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::string> imageUrl;
    std::optional<std::string> imageSha256;
    std::optional<std::string> actionUrl;
    // Ordered by the keys' UTF-8 bytes (std::string compares as unsigned bytes).
    std::map<std::string, BasicContentLocalizedCopy<Names>> locales;
    bool operator==(const BasicContentCampaign&) const = default;
};

template <class Names>
struct BasicContentResponse {
    std::string schemaVersion;
    std::string generatedAt;
    std::string expiresAt;
    std::optional<BasicContentCampaign<Names>> kavoBanner;
    std::optional<BasicContentCampaign<Names>> kavoSecondaryBanner;
    std::vector<BasicContentCampaign<Names>> announcements;
    bool operator==(const BasicContentResponse&) const = default;
};

using ControlContentResponse = BasicContentResponse<DesktopContentNames>;
using ContentCampaign = BasicContentCampaign<DesktopContentNames>;
using ContentLocalizedCopy = BasicContentLocalizedCopy<DesktopContentNames>;
using ContentLocales = decltype(ContentCampaign::locales);

using ContentResponse = BasicContentResponse<AgentContentNames>;
using Campaign = BasicContentCampaign<AgentContentNames>;
using LocalizedCopy = BasicContentLocalizedCopy<AgentContentNames>;

template <class Names>
auto json_record(json::For<BasicContentLocalizedCopy<Names>>) {
    using R = BasicContentLocalizedCopy<Names>;
    return json::record<R>(Names::copy, json::field("headline", &R::headline), json::field("body", &R::body),
                           json::field("actionLabel", &R::actionLabel));
}

template <class Names>
auto json_record(json::For<BasicContentCampaign<Names>>) {
    using R = BasicContentCampaign<Names>;
    return json::record<R>(
        Names::campaign, json::field("id", &R::id), json::field("revision", &R::revision),
        json::field("enabled", &R::enabled), json::field("startsAt", &R::startsAt),
        json::field("endsAt", &R::endsAt), json::field("rolloutPercent", &R::rolloutPercent),
        json::field("channels", &R::channels), json::field("category", &R::category),
        json::field("minAppVersion", &R::minAppVersion), json::field("maxAppVersion", &R::maxAppVersion),
        json::field("platforms", &R::platforms), json::field("imageUrl", &R::imageUrl),
        json::field("imageSha256", &R::imageSha256), json::field("actionUrl", &R::actionUrl),
        json::field("locales", &R::locales));
}

template <class Names>
auto json_record(json::For<BasicContentResponse<Names>>) {
    using R = BasicContentResponse<Names>;
    return json::record<R>(Names::response, json::field("schemaVersion", &R::schemaVersion),
                           json::field("generatedAt", &R::generatedAt), json::field("expiresAt", &R::expiresAt),
                           json::field("kavoBanner", &R::kavoBanner),
                           json::field("kavoSecondaryBanner", &R::kavoSecondaryBanner),
                           json::field("announcements", &R::announcements));
}

// The whole (already size-capped) body: one document and then only JSON whitespace. The error is
// the reader's text with " at line L column C".
template <class Names = DesktopContentNames>
Result<BasicContentResponse<Names>> decode_content_response(std::string_view body) {
    return json::parse<BasicContentResponse<Names>>(body);
}

// Compact JSON, keys in declaration order, none as null, locales by key.
std::string write_content_response(const ControlContentResponse& document);

// Desktop checks: the first failing test decides the message.
Result<void> content_document_validate(const ControlContentResponse& document, const MakerSite& site);
Result<void> content_campaign_validate(const ContentCampaign& campaign, const MakerSite& site);

// https on the site's domain or a subdomain, with a host and without user name or password.
bool campaign_url_is_allowed(std::string_view url, const MakerSite& site);

// At most two redirects, each to an allowed URL.
RedirectDecision content_redirect_policy(const Url& target, const std::vector<std::string>& requested,
                                         const MakerSite& site);

// Empty, or more than 40 Unicode scalar values.
bool short_text_invalid(std::string_view text);

inline constexpr std::size_t kContentBodyCap = 131072;

// The desktop content command: fetch, cap, read, check. Answers the accepted document; the caller
// writes it with write_content_response.
Result<ControlContentResponse> control_content_fetch(std::string_view seed, const MakerSite& site,
                                                     const NetworkConfig& network);

}  // namespace velko::services
