// Start-up of the desktop program against a bare WebKitGTK window: time from process start to the
// page's load-finished (and the processor time spent by then), and resident memory of the UI process
// plus its web processes once loaded, in all and per process. Figures are medians of the rounds.
// Each round starts a bare window, the program with the shipped page and the program with a small
// page, in one of the six orders (each order twice in twelve rounds), so all three see the same machine
// state and none is always first or always follows the same one. A start begins once every process of
// the one before has gone. Each of the three has a folder of its own for its data, restored before
// every start to what its one unmeasured start before the rounds left: every measured start is a
// later start from the same state (libraries read, caches filled, the accessibility bus running).
// The starts share a session bus of the bench's own.
// Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include "process_family.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

using namespace velko::bench;

struct Sample {
    double load_ms = 0;
    double load_cpu_ms = 0;  // processor time of the program and its processes until load-finished
    double rss_mb = 0;
    double ui_mb = 0, web_mb = 0, network_mb = 0;
    bool ok = false;
};

// The environment of a start: the bench's own, with `own` (NAME=value entries) in place of the same
// names, and without the user's Wayland display.
std::vector<std::string> environment_with(const std::vector<std::string>& own) {
    std::vector<std::string> entries(own);
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(own.begin(), own.end(), [&](const std::string& o) { return o.rfind(name, 0) == 0; });
        if (!replaced && name != "WAYLAND_DISPLAY=") entries.push_back(entry);
    }
    return entries;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);  // the program reads scripts there
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A session bus for the bench's starts, as a desktop has one (without it each start would fall back to
// launching one for the display, which then outlives the bench).
class SessionBus {
public:
    explicit SessionBus(const fs::path& socket) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=unix:path=" + socket.string()},
                     environment_with({}), out[1]);
        close(out[1]);
        char line[512];
        const ssize_t n = pid_ > 0 ? read(out[0], line, sizeof line - 1) : -1;  // printed once it listens
        close(out[0]);
        if (n > 0) address_.assign(line, static_cast<size_t>(n));
        while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    }
    ~SessionBus() {
        if (pid_ > 0) end_family(pid_);  // with the services it started (the accessibility bus)
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = 0;
    std::string address_;
};

// One of the three programs started, with the folder its data lives in.
struct Contender {
    std::string program;
    fs::path folder;
    fs::path state() const { return folder / "state"; }
    fs::path seed() const { return folder / "seed"; }
    std::vector<std::string> environment(const std::string& bus) const {
        return environment_with({"DBUS_SESSION_BUS_ADDRESS=" + bus, "XDG_RUNTIME_DIR=" + (folder / "run").string(),
                                 "XDG_CONFIG_HOME=" + (state() / "config").string(),
                                 "XDG_DATA_HOME=" + (state() / "data").string(),
                                 "XDG_CACHE_HOME=" + (state() / "cache").string(),
                                 "LOCALAPPDATA=" + (state() / "local").string()});
    }
};

Sample run_once(const Contender& who, const std::string& bus) {
    Sample sample;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return sample;
    const std::vector<std::string> env = who.environment(bus);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawn({who.program}, env, out[1]);
    close(out[1]);
    if (pid <= 0) {
        close(out[0]);
        return sample;
    }
    char buffer[64];
    ssize_t n = read(out[0], buffer, sizeof buffer);  // blocks until "loaded"
    const auto loaded = std::chrono::steady_clock::now();
    close(out[0]);
    if (n > 0 && std::strncmp(buffer, "loaded", 6) == 0) {
        sample.load_ms = std::chrono::duration<double, std::milli>(loaded - start).count();
        sample.load_cpu_ms = family_cpu_seconds(pid) * 1000;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // let the page settle
        const FamilyMemory memory = family_memory(pid);
        sample.ui_mb = memory.ui;
        sample.web_mb = memory.web;
        sample.network_mb = memory.network;
        sample.rss_mb = memory.total();
        sample.ok = true;
    }
    if (!end_family(pid)) sample.ok = false;
    return sample;
}

// Puts back the data folder its first start left.
bool restore(const Contender& who) {
    std::error_code ec;
    fs::remove_all(who.state(), ec);
    if (!ec) fs::copy(who.seed(), who.state(), fs::copy_options::recursive, ec);
    return !ec;
}

void BM_StartupAgainstBareWebView(benchmark::State& state) {
    // The program with the shipped page, and with a small page: the second shows what the program
    // itself adds, the difference between them what the page costs.
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // the web processes outliving a program are reaped here
    const velko::testing::TempDir folder;
    const fs::path& home = folder.path();
    std::array<Contender, 3> contenders{Contender{VELKO_BENCH_BARE, home / "bare"},
                                        Contender{VELKO_BENCH_PROGRAM, home / "program"},
                                        Contender{VELKO_BENCH_MINIMAL, home / "minimal"}};
    std::vector<Sample> rounds[3];
    {
        SessionBus bus(home / "bus");
        bool ready = !bus.address().empty();
        if (!ready) state.SkipWithError("no session bus (dbus-daemon)");
        for (const Contender& who : contenders) {
            if (!ready) break;
            fs::create_directories(who.folder / "run");
            fs::create_directories(who.state());
            fs::permissions(who.folder / "run", fs::perms::owner_all);
            std::error_code ec;
            ready = run_once(who, bus.address()).ok && (fs::rename(who.state(), who.seed(), ec), !ec);
            if (!ready) state.SkipWithError("a first start did not report load-finished");
        }
        std::array<int, 3> order{0, 1, 2};
        for (auto _ : state) {
            if (!ready) break;
            Sample samples[3];
            for (int who : order) {
                if (restore(contenders[who])) samples[who] = run_once(contenders[who], bus.address());
            }
            std::next_permutation(order.begin(), order.end());
            if (!samples[0].ok || !samples[1].ok || !samples[2].ok) {
                state.SkipWithError("a start did not report load-finished, or its data folder was not put back");
                break;
            }
            for (int who : {0, 1, 2}) rounds[who].push_back(samples[who]);
            state.SetIterationTime(samples[1].load_ms / 1000.0);
        }
    }
    if (!rounds[0].empty()) {
        // Medians of the rounds; a ratio is taken within each round, where both starts saw the same machine.
        auto median = [&](int who, auto field) {
            std::vector<double> values;
            for (const Sample& s : rounds[who]) values.push_back(field(s));
            return median_of(values);
        };
        auto ratio = [&](int who, auto field) {
            std::vector<double> values;
            for (size_t i = 0; i < rounds[0].size(); ++i) values.push_back(field(rounds[who][i]) / field(rounds[0][i]));
            return median_of(values);
        };
        const auto load = [](const Sample& s) { return s.load_ms; };
        const auto cpu = [](const Sample& s) { return s.load_cpu_ms; };
        const auto rss = [](const Sample& s) { return s.rss_mb; };
        state.counters["bare_load_ms"] = median(0, load);
        state.counters["program_load_ms"] = median(1, load);
        state.counters["load_ratio"] = ratio(1, load);
        state.counters["bare_load_cpu_ms"] = median(0, cpu);
        state.counters["program_load_cpu_ms"] = median(1, cpu);
        state.counters["load_cpu_ratio"] = ratio(1, cpu);
        state.counters["bare_rss_mb"] = median(0, rss);
        state.counters["program_rss_mb"] = median(1, rss);
        state.counters["rss_ratio"] = ratio(1, rss);
        for (int who : {0, 1}) {
            const std::string prefix = who == 0 ? "bare_" : "program_";
            state.counters[prefix + "ui_mb"] = median(who, [](const Sample& s) { return s.ui_mb; });
            state.counters[prefix + "web_mb"] = median(who, [](const Sample& s) { return s.web_mb; });
            state.counters[prefix + "network_mb"] = median(who, [](const Sample& s) { return s.network_mb; });
        }
        state.counters["small_page_load_ratio"] = ratio(2, load);
        state.counters["small_page_rss_ratio"] = ratio(2, rss);
    }
}

// Twelve rounds: with six, the small page's ratio read 1.05 and 1.19 in two runs a minute apart.
BENCHMARK(BM_StartupAgainstBareWebView)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
