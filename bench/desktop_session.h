// The desktop programs under test, started the way the desktop benchmarks start them: a display of
// their own (Xvfb, found by -displayfd) with openbox as the window manager, and the bench program
// (the shipped program plus a hook that runs lines of standard input as page scripts) with pipes.
#pragma once

#include "process_family.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velko::bench {

using Clock = std::chrono::steady_clock;

inline constexpr auto kPageDeadline = std::chrono::seconds(90);

// Variables a started program must not inherit: the user's session bus and Wayland display.
inline bool dropped(const char* entry) {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS=", "WAYLAND_DISPLAY="}) {
        if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
    }
    return false;
}

// Pipes are made close-on-exec, so a child keeps only the ends given to it as 0 and 1.
inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int in_fd, int out_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e; ++e) {
        if (!dropped(*e)) env_text.emplace_back(*e);  // the first of a name wins
    }
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline void stop(pid_t pid) {
    if (pid <= 0) return;
    for (pid_t member : family(pid)) kill(member, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Lines from a child's standard output, each waited for with a deadline.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    bool next(std::string& line, std::chrono::milliseconds wait) {
        const auto until = Clock::now() + wait;
        while (true) {
            if (size_t end = buffer_.find('\n'); end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
};

// The first line a command prints (within 5 s), or empty.
inline std::string first_line_of(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = spawn(args, env, -1, fds[1]);
    close(fds[1]);
    LineReader reader(fds[0]);
    std::string line;
    if (!reader.next(line, std::chrono::seconds(5))) line.clear();
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return line;
}

// A display of our own with openbox managing it.
class Display {
public:
    Display() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        fcntl(fds[1], F_SETFD, 0);  // Xvfb writes its display number there
        xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                      {}, -1, -1);
        close(fds[1]);
        LineReader reader(fds[0]);
        std::string number;
        if (xvfb_ > 0 && reader.next(number, std::chrono::seconds(30)) && !number.empty()) name_ = ":" + number;
        close(fds[0]);
        if (name_.empty()) return;
        openbox_ = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + name_}, -1, -1);
        // The window manager is up once it names itself on the root window.
        for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
            if (first_line_of({"xprop", "-root", "-display", name_, "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        name_.clear();
    }
    ~Display() {
        stop(openbox_);
        stop(xvfb_);
    }
    const std::string& name() const { return name_; }

private:
    pid_t xvfb_ = 0, openbox_ = 0;
    std::string name_;
};

// The bench program (or the bare window) with pipes for page scripts.
class Program {
public:
    Program(const std::string& path, const std::vector<std::string>& env) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        started_ = Clock::now();
        pid_ = spawn({path}, env, in[0], out[1]);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        reader_ = std::make_unique<LineReader>(from_);
        std::string line;
        loaded_ = pid_ > 0 && reader_->next(line, kPageDeadline) && line == "loaded";
    }
    ~Program() {
        stop(pid_);
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
    }
    bool loaded() const { return loaded_; }
    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }

    std::string eval(const std::string& script) {
        const std::string line = script + "\n";
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "error: write";
        std::string answer;
        return reader_->next(answer, std::chrono::seconds(20)) ? answer : "error: no answer";
    }
    bool wait_for(const std::string& condition) {
        for (const auto until = Clock::now() + kPageDeadline; Clock::now() < until;) {
            if (eval("Boolean(" + condition + ")") == "true") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Percentage of one core over the window.
    double load_over(Clock::duration window) {
        const double cpu = family_cpu_seconds(pid_);
        const auto from = Clock::now();
        std::this_thread::sleep_for(window);
        return (family_cpu_seconds(pid_) - cpu) * 100 / std::chrono::duration<double>(Clock::now() - from).count();
    }

private:
    pid_t pid_ = 0;
    int to_ = -1, from_ = -1;
    bool loaded_ = false;
    Clock::time_point started_;
    std::unique_ptr<LineReader> reader_;
};

inline constexpr const char* kGuest = "document.querySelector('[data-welcome-action=guest]')";

// Device exchanges in a simulated handbrake's log (its scenario's `log` file).
inline size_t count_writes(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += line.find("\"kind\":\"write\"") != std::string::npos;
    return n;
}

}  // namespace velko::bench
