// One maintenance cycle of the agent's real steps, as `--check-once` runs it, in a process of its own
// and against the local maker service of the test that starts it:
//
//   velko-agent-cycle-child <maintenance folder> <port> <ca file>
//
// The system's random source and clock, so each process makes its own seed. Prints the cycle's
// report; exit 0 when the cycle gave one, 1 with the error text on stderr otherwise.
#include "agent_program.h"

#include "support/platform_fakes.h"
#include "support/recording_toast.h"

#include <iostream>
#include <string>

using namespace velko;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string folder = argv[1];
    const NetworkConfig network =
        NetworkConfig::for_tests(argv[3], {"velko.test", "127.0.0.1", static_cast<std::uint16_t>(std::stoul(argv[2]))});
    // One cycle per process: a mutex of its own keeps the test off the user's.
    platform::FakeNamedMutexes mutexes;
    agent::RecordingToastSystem toasts;
    agent::AgentProgramContext context;
    context.app_update = maintenance::AppUpdateContext::for_this_build();
    context.app_update.network = network;
    context.app_update.maker_host = "velko.test";
    context.app_update.platform.mutexes = &mutexes;
    context.notifications.network = network;
    context.notifications.site = services::MakerSite::for_host("velko.test");
    context.notifications.toasts.system = &toasts;
    context.analytics.network = network;
    context.analytics.site = services::MakerSite::for_host("velko.test");

    auto report = agent::agent_operations(context).run_cycle(folder, parse_semver("1.2.25").value());
    if (!report) {
        std::cerr << report.message() << "\n";
        return 1;
    }
    std::cout << json::to_compact(*report) << "\n";
    return 0;
}
