// The desktop program of a test build whose commands reach the maker at velko.test on the loopback
// port named by VELKO_TEST_MAKER_PORT (certificates checked against VELKO_TEST_MAKER_CA, else the
// system's), so a test can hold every request of the page in flight, or publish a firmware release
// signed with the test keys. Its update check takes the maintenance mutex of the test's own namespace
// (test_build_mutexes), never the user's.
#include "shell/desktop_main.h"
#include "support/maker_service.h"
#include "test_build_settings.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    using namespace velko;
    const char* port = std::getenv("VELKO_TEST_MAKER_PORT");
    const char* ca = std::getenv("VELKO_TEST_MAKER_CA");
    auto environment = commands::CommandEnvironment::production();
    environment.maker_host = testing::MakerService::kDomain;
    environment.network = NetworkConfig::for_tests(
        ca ? ca : "/etc/ssl/certs/ca-certificates.crt",
        {testing::MakerService::kDomain, "127.0.0.1", static_cast<std::uint16_t>(port ? std::atoi(port) : 0)});
    environment.app_update.platform.mutexes = &testing::test_build_mutexes();
    environment.firmware = testing::test_build_firmware_settings();
    return shell::desktop_main(
        argc, argv, webview::packed_page(), [](const std::filesystem::path&) -> Result<bool> { return false; },
        std::move(environment));
}
