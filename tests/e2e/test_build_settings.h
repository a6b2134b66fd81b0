#pragma once
// The app-update settings of the end-to-end test programs: the maker is the local maker service's
// velko.test, and the keys are those it signs with (app releases, the updater, firmware releases and
// firmware images).
#include "firmware/firmware_install.h"
#include "maintenance/app_update_check.h"

namespace velko::testing {

// The maintenance mutex of a test build: its lock file under the folder VELKO_TEST_MUTEX_NAMESPACE
// names (the test's own, standing for the home), never the user's.
platform::NamedMutexes& test_build_mutexes();
// The build's context with the test host, updater key, release keys and mutexes in place of the
// build's.
maintenance::AppUpdateContext test_build_app_update_context();
// The build's firmware settings with the test release and image keys.
firmware::FirmwareInstallSettings test_build_firmware_settings();

}  // namespace velko::testing
