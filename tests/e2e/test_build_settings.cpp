/*
 * Builds the settings that point the test programs at the local maker service and its keys. What a
 * result refers to is kept in function-local statics, made on the first call, so views and
 * references stay valid after the function returns.
 */
#include "test_build_settings.h"

#include "firmware_fixtures.h"
#include "support/maker_service.h"
#include "support/minisign_signer.h"
#include "support/release_documents.h"

#include <cstdlib>

namespace velko::testing {

maintenance::AppUpdateContext test_build_app_update_context() {
    // The settings view points into this; it lives as long as the program.
    static const TestKeySettings keys = app_release_test_keys();
    // Starts from the build's own context, so whatever is not replaced below stays as the build
    // has it.
    auto context = maintenance::AppUpdateContext::for_this_build();
    context.maker_host = MakerService::kDomain;
    context.updater_public_key = base64_of(updater_test_signer().public_key_file());
    context.release_keys = keys.view();
    context.platform.mutexes = &test_build_mutexes();
    return context;
}

platform::NamedMutexes& test_build_mutexes() {
    const char* space = std::getenv("VELKO_TEST_MUTEX_NAMESPACE");
    // Unset and empty both fall back to "test-build". The first call settles the namespace; a
    // later change of the variable has no effect.
    static const auto mutexes = platform::named_mutexes_in(space && *space ? space : "test-build");
    return *mutexes;
}

firmware::FirmwareInstallSettings test_build_firmware_settings() {
    static const TestKeySettings release = firmware_release_test_keys();
    static const TestKeySettings images = image_keys();
    firmware::FirmwareInstallSettings settings;
    settings.service.release_keys = release.view();
    settings.image_keys = images.view();
    return settings;
}

}  // namespace velko::testing
