#pragma once
// Starting other programs. Linux binding: posix_spawn with the program path as given (no search of
// PATH). run() gives the child standard input from /dev/null and drains both output pipes while
// waiting, so a chatty child never blocks on a full pipe, and waits at most the request's time
// limit: a child that is stopped or hangs is killed then, so no caller waits on it without end. Any thread may call it, several at once:
// the pipes are closed on exec, so a child started by one thread holds no pipe of another's; run()
// blocks the calling thread until the child ends, and start_detached reaps on a thread of its own.
#include "core/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velko::platform {

// The time limit of a helper the programs ask something (systemctl, crontab): far more than one
// takes on a busy machine, and little enough that nothing hangs on a stopped one.
inline constexpr std::chrono::seconds kHelperTimeLimit{20};

struct ProcessRequest {
    std::filesystem::path program;   // full path of the executable
    std::vector<std::string> arguments;  // without the program name
    std::optional<std::filesystem::path> working_folder;
    // How long run() waits for the child to end; then the child is killed and the run fails.
    std::chrono::milliseconds time_limit = kHelperTimeLimit;
    friend bool operator==(const ProcessRequest&, const ProcessRequest&) = default;
};

struct ProcessOutput {
    int exit_code = 0;  // the exit status; 128 + the signal number when a signal ended it
    std::string standard_output;
    std::string standard_error;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs to the end. Fails (system's text) when the program cannot be started or waited for, and
    // with "<program> <N> saniye içinde bitmedi" when it was killed at its time limit; a non-zero
    // exit is an output, not a failure.
    virtual Result<ProcessOutput> run(const ProcessRequest& request) = 0;
    // Starts the program and returns at once (installers: the caller may end right after). The
    // child inherits the environment, the working folder, the standard handles and the session.
    virtual Result<void> start_detached(const ProcessRequest& request) = 0;
};

ProcessRunner& system_process_runner();

}  // namespace velko::platform
