// What a started program and the processes it started (WebKit's web and network processes) cost:
// resident memory and processor time, read from /proc. Shared by the desktop benchmarks.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velko::bench {

// One /proc file of a process; empty once the process is gone (streams would throw on that read).
inline std::string proc_file(pid_t pid, const char* name) {
    std::string text;
    const int fd = open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    close(fd);
    return n < 0 ? std::string() : text;
}

// The fields of /proc/<pid>/stat after the command name (field 3 first).
inline std::string stat_tail(pid_t pid) {
    const std::string text = proc_file(pid, "stat");
    const size_t close = text.rfind(')');
    return close == std::string::npos ? std::string() : text.substr(close + 2);
}

inline pid_t parent_of(pid_t pid) {
    char state;
    int ppid = 0;
    std::sscanf(stat_tail(pid).c_str(), "%c %d", &state, &ppid);
    return ppid;
}

// The process and everything it started.
inline std::set<pid_t> family(pid_t root) {
    std::set<pid_t> members{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
            const pid_t pid = std::atoi(name.c_str());
            if (!members.count(pid) && members.count(parent_of(pid))) grew = members.insert(pid).second || grew;
        }
    }
    return members;
}

// Ends a started program and everything it started, and returns once all of them are gone (false when
// some outlived SIGKILL), so whatever runs next does not share the machine with their exit. The
// caller must be a child subreaper (prctl PR_SET_CHILD_SUBREAPER): the members that outlive the
// program are then handed to it, and reaped here.
inline bool end_family(pid_t root) {
    using Clock = std::chrono::steady_clock;
    std::set<pid_t> left = family(root);
    for (pid_t member : left) kill(member, SIGTERM);
    const auto start = Clock::now();
    bool killed = false;
    while (!left.empty()) {
        for (auto it = left.begin(); it != left.end();) {
            int status = 0;
            // Not ours and no longer in /proc: its own parent has reaped it.
            const bool gone = waitpid(*it, &status, WNOHANG) == *it || proc_file(*it, "stat").empty();
            it = gone ? left.erase(it) : std::next(it);
        }
        const auto waited = Clock::now() - start;
        if (!killed && waited > std::chrono::seconds(10)) {
            for (pid_t member : left) kill(member, SIGKILL);
            killed = true;
        }
        if (left.empty() || waited > std::chrono::seconds(20)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return left.empty();
}

inline long rss_kb(pid_t pid) {
    const std::string status = proc_file(pid, "status");
    const size_t at = status.find("\nVmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 7);
}

// The program's name as the kernel knows it ("WebKitWebProcess", ...).
inline std::string command_name(pid_t pid) {
    std::string name = proc_file(pid, "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Resident memory of a program's family, split by WebKit's process kinds; MB.
struct FamilyMemory {
    double ui = 0, web = 0, network = 0;
    double total() const { return ui + web + network; }
};

inline FamilyMemory family_memory(pid_t root) {
    FamilyMemory memory;
    for (pid_t member : family(root)) {
        const double mb = static_cast<double>(rss_kb(member)) / 1024.0;
        const std::string name = command_name(member);  // the kernel keeps 15 characters
        (name == "WebKitWebProces" ? memory.web : name == "WebKitNetworkPr" ? memory.network : memory.ui) += mb;
    }
    return memory;
}

// utime + stime of one process, all its threads, in seconds.
inline double cpu_seconds(pid_t pid) {
    unsigned long utime = 0, stime = 0;
    std::sscanf(stat_tail(pid).c_str(), "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double family_cpu_seconds(pid_t root) {
    double total = 0;
    for (pid_t member : family(root)) total += cpu_seconds(member);
    return total;
}

inline double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace velko::bench
