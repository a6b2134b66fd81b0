#pragma once
// The app-update check: ask the release endpoint for the newest signed
// release, accept it only after its contract, signature and rollout bucket
// pass, download the update file with resumption, verify it, stage its
// installer and record the staged update in the state file.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/result.h"
#include "core/semver.h"
#include "maintenance/maintenance_state.h"
#include "releases/release_keyring.h"

namespace velko::maintenance {

struct AppUpdateCheckResult {
    bool checked = true;
    bool updateStaged = false;
    std::optional<std::string> version;
    std::string status;
    bool operator==(const AppUpdateCheckResult&) const = default;
};

inline auto json_record(json::For<AppUpdateCheckResult>) {
    using R = AppUpdateCheckResult;
    return json::record<R>("AppUpdateCheckResult", json::field("checked", &R::checked),
                           json::field("updateStaged", &R::updateStaged), json::field("version", &R::version),
                           json::field("status", &R::status));
}

// {"checked":true,"updateStaged":false,"version":null,"status":"up-to-date"}
std::string write_app_update_check_result(const AppUpdateCheckResult& result);

// What a check reaches beyond its arguments; the defaults are this build's.
struct AppUpdateContext {
    NetworkConfig network = NetworkConfig::production();
    std::string maker_host;
    std::string updater_public_key;  // base64 of the minisign public-key file
    releases::ReleaseKeySettings release_keys;
    MaintenancePlatform platform;
    std::chrono::milliseconds request_timeout{90000};

    static AppUpdateContext for_this_build();
};

// Follows while at most two URLs were requested and the target is an allowed artifact address.
RedirectDecision follow_allowed_redirect(const std::vector<std::string>& requested, const Url& target,
                                         std::string_view maker_host);

Result<Url> app_release_check_url(const SemVer& installed, std::string_view maker_host);

// The caller holds the maintenance mutex. A release staged and recorded leaves only its own files
// in `staging` (remove_other_releases).
Result<AppUpdateCheckResult> check_and_stage_app_update(const std::filesystem::path& folder, const SemVer& installed,
                                                        const AppUpdateContext& context);

// The desktop program's command: takes the mutex, checks against its own version, releases it.
Result<AppUpdateCheckResult> app_update_check(const std::filesystem::path& folder, const AppUpdateContext& context);
// The same in the maintenance folder of the environment.
Result<AppUpdateCheckResult> app_update_check(const AppUpdateContext& context);

}  // namespace velko::maintenance
