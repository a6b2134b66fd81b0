#pragma once
// A maintenance folder, a local release service and the keys to sign what it serves.
#include <gtest/gtest.h>

#include <string>

#include "core/rfc3339.h"
#include "maintenance/app_update_check.h"
#include "support/platform_fakes.h"
#include "support/maker_service.h"
#include "support/minisign_signer.h"
#include "support/release_documents.h"
#include "support/temp_dir.h"

namespace velko::maintenance {

// What an update check reaches beyond its folder and the network, as every update test sets it:
// platform fakes, the test keys, and a clock inside the validity of the releases the tests sign.
// Processes started by tests (tests/reliability) use it too, with a network of their own.
struct AppUpdateSetting {
    AppUpdateSetting();
    AppUpdateSetting(const AppUpdateSetting&) = delete;  // the context points at the members
    AppUpdateSetting& operator=(const AppUpdateSetting&) = delete;

    platform::FakeEnvironment environment;
    platform::FakeRandom random{42};
    platform::FakeClock clock;
    platform::FakeNamedMutexes mutexes;
    testing::MinisignSigner updater = testing::updater_test_signer();
    testing::TestKeySettings keys = testing::app_release_test_keys();
    AppUpdateContext context;  // without a network
};

class AppUpdateFixture : public ::testing::Test, protected AppUpdateSetting {
protected:
    AppUpdateFixture();

    static constexpr const char* kReleasePath = "/wp-json/velko-releases/v1/app/latest";
    static constexpr const char* kArtifactPath = "/helmdeck/setup.exe";
    static constexpr const char* kReleaseId = "helmdeck-1.2.26-stable";

    // The signed release of `artifact`, at version 1.2.26 unless changed before signing.
    testing::ReleaseDocument release(const std::string& artifact_url);
    std::string signed_release(const std::function<void(testing::ReleaseDocument&)>& change = {});
    void publish(const std::function<void(testing::ReleaseDocument&)>& change = {});
    // Publishes release `n` of a series staged in turn (version 1.2.<25 + n>, an id and installer
    // bytes of its own; 1 is the release above) and gives its id.
    std::string publish_in_series(int n, const std::function<void(testing::ReleaseDocument&)>& change = {});
    Result<AppUpdateCheckResult> check(std::string_view installed = "1.2.25");
    MaintenanceState state() const;
    int artifact_requests() const;
    std::filesystem::path staging(const std::string& name) const;

    testing::MakerService service;
    testing::TempDir dir;
    std::filesystem::path folder;
    testing::TestKey release_key{1};
    std::string artifact;
};

}  // namespace velko::maintenance
