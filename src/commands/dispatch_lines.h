#pragma once
// The command loop of the headless harness: one JSON object per input line,
// {"command": NAME, "args": {...}}; one output line per call, {"ok": VALUE} or {"error": TEXT}, in
// input order (a task command is waited for).
#include "commands/environment.h"
#include "commands/startup_ops.h"
#include "device/hid_backend.h"

#include <iosfwd>

namespace velko::commands {

// Runs until the input ends; returns the process exit code.
int dispatch_lines(std::istream& in, std::ostream& out, device::HidBackend& backend, StartupOps& startup,
                   CommandEnvironment environment);

}  // namespace velko::commands
