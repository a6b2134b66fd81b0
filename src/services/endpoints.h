#pragma once
// The control service's three endpoints (content, events, click) and the rules every URL of them
// passes before use.
#include "core/result.h"
#include "core/url.h"
#include "services/site.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velko::services {

inline constexpr std::string_view kContentPath = "/wp-json/velko-control/v1/content";
inline constexpr std::string_view kEventsPath = "/wp-json/velko-control/v1/events";
inline constexpr std::string_view kClickPath = "/wp-json/velko-control/v1/click";

// 3 to 64 bytes; first a-z or 0-9, the rest a-z, 0-9, '.', '_' or '-'.
bool campaign_id_is_valid(std::string_view id);

// "in_app", "kavo_banner" or "windows", exactly.
bool campaign_channel_is_valid(std::string_view channel);

// An https URL on the site's domain or a subdomain, without user name, password or fragment.
Result<Url> notification_url_parse(std::string_view text, const MakerSite& site);

// https://<origin>/…/click?campaignId=…&revision=…&installKey=…&channel=…
Result<std::string> campaign_click_url_build(std::string_view seed, std::string_view campaign_id,
                                             std::uint32_t revision, std::string_view channel,
                                             const MakerSite& site);

// The content endpoint with the query installId=<installation test id>.
Result<Url> content_url_build(std::string_view seed, const MakerSite& site);

// The events endpoint, without a query.
Result<Url> events_url_build(const MakerSite& site);

}  // namespace velko::services
