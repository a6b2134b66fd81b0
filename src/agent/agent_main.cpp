// velko-maintenance-agent: started by the scheduled task every four hours (--check-once), by its own
// loop (--background) or by hand. It never opens the device and never starts an installer.
#include "agent_program.h"
#include "session_bus.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Before any thread: the toast library reads the variable.
    velko::agent::adopt_user_session_bus();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto context = velko::agent::AgentProgramContext::for_this_build();
    const auto operations = velko::agent::agent_operations(context);
    return velko::agent::run_agent_command_line(arguments, operations, std::cout, std::cerr);
}
