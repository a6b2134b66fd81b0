// velko-dispatch: the desktop program's commands without a window, for tests, benchmarks and
// developers (lines in and out as dispatch_lines.h says). It talks to the handbrake through hidapi
// and to the maker's service through the real network.
#include "commands/dispatch_lines.h"
#include "shell/startup_launch.h"

#include <iostream>

int main() {
    using namespace velko;
    return commands::dispatch_lines(std::cin, std::cout, device::hidapi_backend(), shell::startup_ops(),
                                    commands::CommandEnvironment::production());
}
