// velko-dispatch of a test build: the maker's host is velko.test, reached on the loopback port of the
// local maker service, whose CA is trusted; app and firmware updates are checked with the test keys.
//   velko_e2e_dispatch --port <port> --ca <CA file>
#include "commands/dispatch_lines.h"
#include "shell/startup_launch.h"
#include "support/maker_service.h"
#include "test_build_settings.h"

#include <cstdint>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace velko;
    std::string port, ca;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--port") port = argv[i + 1];
        if (flag == "--ca") ca = argv[i + 1];
    }
    if (port.empty() || ca.empty()) {
        std::cerr << "usage: " << argv[0] << " --port <port> --ca <CA file>\n";
        return 2;
    }
    auto env = commands::CommandEnvironment::production();
    env.maker_host = testing::MakerService::kDomain;
    env.network = NetworkConfig::for_tests(
        ca, {testing::MakerService::kDomain, "127.0.0.1", static_cast<std::uint16_t>(std::stoul(port))});
    env.app_update = testing::test_build_app_update_context();
    env.firmware = testing::test_build_firmware_settings();
    return commands::dispatch_lines(std::cin, std::cout, device::hidapi_backend(), shell::startup_ops(), std::move(env));
}
