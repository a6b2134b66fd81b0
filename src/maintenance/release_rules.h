#pragma once
// The contract an app-release document must meet before its signature is
// checked, and the rules other checks share: artifact addresses, rollout.
#include <chrono>
#include <string_view>

#include "core/result.h"
#include "core/rfc3339.h"
#include "core/semver.h"
#include "core/url.h"
#include "maintenance/app_release.h"
#include "velko/build_settings.h"

namespace velko::maintenance {

inline constexpr std::string_view kAppReleaseSchema = "velko-app-release/v1";
// The maintenance core's own version; a release's minAgentVersion is held against it.
inline constexpr std::string_view kMaintenanceCoreVersion = build::kAppVersion;

// The 22 rules in order; the first failure is the answer. `now` is read once by the caller's clock.
Result<void> validate_app_release(const AppReleaseEnvelope& envelope, const SemVer& installed, const DateTime& now,
                                  std::string_view maker_host);
// The current UTC time as the release rules compare it.
DateTime datetime_now(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// https on the maker's host or a subdomain, no user, password or port.
Result<Url> check_artifact_url(std::string_view text, std::string_view maker_host);

// Whether this installation's bucket for the release is below the percentage.
bool in_app_rollout(std::string_view seed, std::string_view release_id, unsigned percent);

}  // namespace velko::maintenance
