#pragma once
// The maker's content document: records, the strict reader, the compact writer and the desktop
// program's checks. The agent reads the same records under its own record names (they appear in
// reader errors only) and applies its own stricter checks.
#include "core/http.h"
#include "core/result.h"
#include "services/site.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::services {

struct ContentLocalizedCopy {
    std::string headline;
    std::string body;
    std::optional<std::string> actionLabel;
    bool operator==(const ContentLocalizedCopy&) const = default;
};

// Ordered by the keys' UTF-8 bytes (std::string compares as unsigned bytes).
using ContentLocales = std::map<std::string, ContentLocalizedCopy>;

struct ContentCampaign {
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
    ContentLocales locales;
    bool operator==(const ContentCampaign&) const = default;
};

struct ControlContentResponse {
    std::string schemaVersion;
    std::string generatedAt;
    std::string expiresAt;
    std::optional<ContentCampaign> kavoBanner;
    std::optional<ContentCampaign> kavoSecondaryBanner;
    std::vector<ContentCampaign> announcements;
    bool operator==(const ControlContentResponse&) const = default;
};

// The record names a program's reader errors carry.
struct ContentRecordNames {
    std::string_view response;
    std::string_view campaign;
    std::string_view copy;
};
inline constexpr ContentRecordNames kDesktopContentNames{"ControlContentResponse", "ContentCampaign",
                                                         "ContentLocalizedCopy"};
inline constexpr ContentRecordNames kAgentContentNames{"ContentResponse", "Campaign", "LocalizedCopy"};

// The whole (already size-capped) body: one document and then only JSON whitespace. The error is
// the reader's text with " at line L column C".
Result<ControlContentResponse> decode_content_response(
    std::string_view body, const ContentRecordNames& names = kDesktopContentNames);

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
