#pragma once
// The agent's own checks of the content document, stricter than the desktop program's: real
// RFC 3339 dates that agree with the clock, semantic-version bounds, fixed locale keys and the
// notification URL rule for links. Then, per announcement, whether it is eligible here and now and
// which localized copy to show. Pure apart from reading the clock.
#include "core/result.h"
#include "core/semver.h"
#include "platform/clock.h"
#include "services/content.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::agent {

using services::Campaign;
using services::ContentResponse;
using services::LocalizedCopy;

inline constexpr std::size_t kMaxAnnouncements = 20;

// The whole document: schema and count, the two dates and their window, then the banners and each
// announcement in document order. The first failure's message.
Result<void> validate_content_response(const ContentResponse& document, const services::MakerSite& site,
                                       const platform::Clock& clock);
Result<void> validate_campaign(const Campaign& campaign, const services::MakerSite& site);

// Enabled, on the "windows" channel, startsAt <= now < endsAt, the platform and app-version
// targets and the rollout bucket. An error only when a date does not parse.
Result<bool> campaign_is_eligible(const Campaign& campaign, const SemVer& app_version, std::string_view seed,
                                  const platform::Clock& clock);

// Bucket: the first two bytes of SHA-256(seed, 0x00, id), big-endian, modulo 100.
bool campaign_in_rollout(std::string_view seed, const Campaign& campaign);
std::uint16_t campaign_rollout_bucket(std::string_view seed, std::string_view campaign_id);

// An absent bound gives false; a version equal to a bound is inside.
bool app_version_below_min(const std::optional<SemVer>& min, const SemVer& app_version);
bool app_version_above_max(const std::optional<SemVer>& max, const SemVer& app_version);

bool targets_windows(const std::vector<std::string>& platforms);

// The language's own key, then its part before "-", then "en", then the smallest key; none when the
// campaign has no locales. The copy lives in `campaign`.
const LocalizedCopy* pick_campaign_locale(const Campaign& campaign, std::string_view language);

}  // namespace velko::agent
