// velko-maintenance-agent of a test build: the maker is velko.test on the loopback port named by
// VELKO_TEST_MAKER_PORT, certificates are checked against VELKO_TEST_MAKER_CA, releases and updates
// are checked with the test keys, and the maintenance mutex is the test's own (test_build_mutexes).
// Everything else (toasts, the URL handler, the scheduler tool, the folders) is the shipped agent's.
#include "agent_program.h"
#include "session_bus.h"
#include "support/maker_service.h"
#include "test_build_settings.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Before any thread: the toast library reads the variable.
    velko::agent::adopt_user_session_bus();
    using namespace velko;
    const char* port = std::getenv("VELKO_TEST_MAKER_PORT");
    const char* ca = std::getenv("VELKO_TEST_MAKER_CA");
    if (!port || !ca) {
        std::cerr << argv[0] << ": VELKO_TEST_MAKER_PORT and VELKO_TEST_MAKER_CA name the local maker service\n";
        return 2;
    }
    const auto network = NetworkConfig::for_tests(
        ca, {testing::MakerService::kDomain, "127.0.0.1", static_cast<std::uint16_t>(std::atoi(port))});
    const auto site = services::MakerSite::for_host(testing::MakerService::kDomain);

    auto context = agent::AgentProgramContext::for_this_build();
    context.app_update = testing::test_build_app_update_context();
    context.app_update.network = network;
    context.notifications.network = network;
    context.notifications.site = site;
    context.analytics.network = network;
    context.analytics.site = site;
    context.verification.maker_host = testing::MakerService::kDomain;
    context.verification.updater_public_key = context.app_update.updater_public_key;
    context.verification.release_keys = context.app_update.release_keys;

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto operations = agent::agent_operations(context);
    return agent::run_agent_command_line(arguments, operations, std::cout, std::cerr);
}
