#pragma once
// Offline check of an app-release envelope file and its artifact file, by the rules the app-update
// check applies to a downloaded release. Reads the two files only.
#include "core/result.h"
#include "core/semver.h"
#include "maintenance/app_release.h"
#include "releases/release_keyring.h"
#include "platform/clock.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace velko::agent {

inline constexpr std::size_t kEnvelopeFileMaxBytes = 262144;

struct UpdateVerificationContext {
    std::string maker_host;
    std::string updater_public_key;  // base64 of the minisign public-key file
    releases::ReleaseKeySettings release_keys;
    const platform::Clock* clock = &platform::system_clock();

    static UpdateVerificationContext for_this_build();
};

// The envelope when every check passes; else the first failing check's text.
Result<maintenance::AppReleaseEnvelope> verify_update_files(const std::filesystem::path& envelope,
                                                            const std::filesystem::path& artifact,
                                                            const SemVer& installed,
                                                            const UpdateVerificationContext& context);

// {"authenticodeRequired":false,"releaseId":"...","status":"verified","version":"..."}
std::string verified_update_json(const maintenance::AppReleaseEnvelope& envelope);

}  // namespace velko::agent
