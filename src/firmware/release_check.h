#pragma once
// Asks the maker's firmware-release service for a newer signed release for this handbrake and
// believes the answer only after the document, policy, signature and upgrade-path checks. Nothing
// touches the device or the disk and nothing is kept: every check builds its own client and fetches
// the document anew. Blocking: the command layer runs it on a worker, never under the device lock.
#include "core/http.h"
#include "core/result.h"
#include "core/rfc3339.h"
#include "core/semver.h"
#include "firmware/firmware_release.h"
#include "releases/release_keyring.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::firmware {

inline constexpr std::string_view kFirmwareReleasePath = "/wp-json/velko-firmware/v2/latest";
inline constexpr std::size_t kFirmwareReleaseBodyLimit = 262144;
inline constexpr unsigned kFirmwareReleaseTimeoutSeconds = 15;
inline constexpr unsigned kFirmwarePackageTimeoutSeconds = 45;

// Where the firmware service is and whom to trust. The shipped program uses `from_build_settings`;
// tests point it at the local service with their own keys and clock.
struct FirmwareServiceSettings {
    std::string maker_host;
    NetworkConfig network = NetworkConfig::production();
    releases::ReleaseKeySettings release_keys;
    std::function<DateTime()> now;

    static FirmwareServiceSettings from_build_settings();
};

// "Velko Helmdeck/<version> signed-firmware-updater".
std::string firmware_user_agent();

// An HTTPS client whose only redirect rule is follow_firmware_redirect on `settings.maker_host`.
Result<HttpClient> build_firmware_http_client(unsigned timeout_seconds, const FirmwareServiceSettings& settings);

// At most two redirects per request, each to a URL that the firmware package rule accepts.
RedirectDecision follow_firmware_redirect(const Url& target, const std::vector<std::string>& requested,
                                          std::string_view maker_host);

// none: the service has no release for the device, or none newer than `device_version`.
Result<std::optional<FirmwareReleaseEnvelope>> check_firmware_release(const SemVer& device_version);
Result<std::optional<FirmwareReleaseEnvelope>> check_firmware_release(const SemVer& device_version,
                                                                      const FirmwareServiceSettings& settings);

// Whether the device is inside the release's rollout: an empty identifier never is.
bool in_firmware_rollout(std::string_view identifier, std::string_view release_id, std::uint8_t percent);

// The artifact for the slot that is not running (1 = A runs, so B; 2 = B runs, so A).
Result<const FirmwareReleaseArtifact*> select_passive_artifact(const FirmwareReleaseArtifacts& artifacts,
                                                               std::uint8_t active_slot);

}  // namespace velko::firmware
