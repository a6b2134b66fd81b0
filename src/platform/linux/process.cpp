/*
 * Starts child processes in two ways: run collects both output streams and the exit code within a
 * time limit, while start_detached lets the child go on alone. Both use spawn, which prepares
 * descriptors, working folder, signals and arguments. run first reads the pipes and only then
 * waits for the exit, with one deadline over both phases; a child still running at the end of the
 * wait is killed and reaped.
 */
#include "platform/process.h"

#include "core/os_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velko::platform {
namespace {

// Owns both ends of a pipe. A closed end becomes -1, so the destructor does not close the same
// number again, which another thread may have been given by then.
class Pipe {
public:
    Pipe() = default;
    ~Pipe() { close_both(); }
    // O_CLOEXEC keeps the ends out of children started meanwhile by other threads: a stray write
    // end there would hold back the end of the stream. The child meant to write gets copies on 1
    // and 2 through dup2, which do not carry the flag.
    bool open() { return ::pipe2(fds_, O_CLOEXEC) == 0; }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close_one(fds_[0]); }
    void close_write() { close_one(fds_[1]); }

private:
    static void close_one(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void close_both() {
        close_read();
        close_write();
    }
    int fds_[2] = {-1, -1};
};

// Ties each init to its destroy, so that every return from spawn releases both objects.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

std::vector<char*> argument_vector(const ProcessRequest& request, std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(request.program.string());
    storage.insert(storage.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    // The pointers lead into storage, so they are taken only after the last insertion, which could
    // move the strings. The caller must keep storage alive and unchanged until the child has
    // started.
    for (auto& item : storage) argv.push_back(item.data());
    argv.push_back(nullptr);
    return argv;
}

// Starts the child with stdin from /dev/null and the given descriptors as stdout and stderr, or,
// without them, with this process's own standard handles.
struct ChildOutput {
    int out_fd;
    int err_fd;
};

Result<pid_t> spawn(const ProcessRequest& request, std::optional<ChildOutput> output) {
    SpawnSetup setup;
    if (output) {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, output->out_fd, 1);
        posix_spawn_file_actions_adddup2(&setup.actions, output->err_fd, 2);
    }
    if (request.working_folder)
        posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_folder->c_str());
    // The child starts with default signal handling and mask, whatever this process changed.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Without these flags posix_spawn ignores the two signal sets stored in the attributes.
    const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setflags(&setup.attributes, flags);

    std::vector<std::string> storage;
    std::vector<char*> argv = argument_vector(request, storage);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, hence the text is made from
    // rc. It does not search PATH: the program is taken as a path.
    const int rc = ::posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (rc != 0) return make_error(os_error_text(rc));
    return pid;
}

// An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 128 + 9 = 137, as shells report it.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

using Clock = std::chrono::steady_clock;

int milliseconds_left(Clock::time_point deadline) {
    // Rounded up, so 0.4 ms left counts as 1 and 0 means that the deadline is reached. A deadline
    // already past gives 0 as well, not a negative number, which poll would take as no limit at
    // all.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60000));
}

// The child's exit code once it ended by the deadline; none when it is still running then.
Result<std::optional<int>> wait_exit(pid_t pid, Clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. Asking before looking at the clock means that a
        // child which has ended is reported with its code even when the time is already up.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return std::optional<int>(exit_code_of(status));
        if (ended < 0 && errno != EINTR) return make_error(os_error_text(errno));
        if (milliseconds_left(deadline) == 0) return std::optional<int>();
        // The pause goes 1, 2, 4, 8, 16, 32 and then stays at 50 ms: a short child is noticed
        // quickly, a long one costs few wake-ups. The last sleep is cut to the time left.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

Error out_of_time(const ProcessRequest& request) {
    // Whole seconds, cut down: a limit of 1500 ms reads as 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.time_limit).count();
    return Error(request.program.filename().string() + " " + std::to_string(seconds) + " saniye içinde bitmedi");
}

class SpawnRunner : public ProcessRunner {
public:
    Result<ProcessOutput> run(const ProcessRequest& request) override {
        Pipe out, err;
        if (!out.open() || !err.open()) return make_error(os_error_text(errno));
        VELKO_TRY(pid_t pid, spawn(request, ChildOutput{out.write_end(), err.write_end()}));
        // This process's write ends must be closed before reading: while one is open, read does
        // not report the end of the stream, even after the child has ended.
        out.close_write();
        err.close_write();

        const Clock::time_point deadline = Clock::now() + request.time_limit;
        ProcessOutput output;
        // Both streams are watched together. Reading one to its end first could leave the child
        // blocked on the other once that pipe is full.
        pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
        std::string* sinks[2] = {&output.standard_output, &output.standard_error};
        int open_count = 2;
        char buffer[65536];
        while (open_count > 0) {
            const int ready = ::poll(fds, 2, milliseconds_left(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;  // the wait below still reaps the child, or kills it at the deadline
            for (int i = 0; i < 2; ++i) {
                // poll skips a negative descriptor and sets its revents to 0. The test is for any
                // event, not just POLLIN, because a closed writer may show up as POLLHUP alone;
                // the read then returns 0 and ends the stream.
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;  // end of this stream; the Pipe closes it
                    --open_count;
                }
            }
        }
        // The end of both streams does not prove that the child has ended, since it may close them
        // and run on; so the exit is awaited separately, under the same deadline.
        VELKO_TRY(std::optional<int> ended, wait_exit(pid, deadline));
        if (!ended) {
            // Stopped or hung: a stopped child dies of SIGKILL too.
            ::kill(pid, SIGKILL);
            // A blocking wait, repeated after a signal, so the killed child leaves no zombie. The
            // output read so far is dropped with the error.
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return out_of_time(request);
        }
        output.exit_code = *ended;
        return output;
    }

    // Success means only that the child was started: its exit code is discarded and the request's
    // time_limit plays no part.
    Result<void> start_detached(const ProcessRequest& request) override {
        VELKO_TRY(pid_t pid, spawn(request, std::nullopt));
        // Reaped in the background so a long-running caller keeps no zombie; a caller that ends
        // at once leaves the child to init.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return {};
    }
};

}  // namespace

ProcessRunner& system_process_runner() {
    static SpawnRunner runner;
    return runner;
}

}  // namespace velko::platform
