// Start-up of the desktop program against a bare WebKitGTK window: time from process start to the
// page's load-finished (and the processor time spent by then), and resident memory of the UI process
// plus its web processes once loaded, in all and per process. Figures are medians of the rounds.
// Each iteration starts one bare window, then the program with the shipped page and with a small page,
// so all three see the same machine state.
// Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include "process_family.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

Sample run_once(const std::string& program) {
    Sample sample;
    int out[2];
    if (pipe(out) != 0) return sample;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);  // the program reads scripts there
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) return sample;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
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
        for (pid_t member : family(pid)) kill(member, SIGTERM);
    } else {
        kill(pid, SIGTERM);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return sample;
}

void BM_StartupAgainstBareWebView(benchmark::State& state) {
    // The program with the shipped page, and with a small page: the second shows what the program
    // itself adds, the difference between them what the page costs.
    const std::string bare = VELKO_BENCH_BARE, program = VELKO_BENCH_PROGRAM, minimal = VELKO_BENCH_MINIMAL;
    // The program keeps its single-instance socket, autostart entry and data in a folder of its own.
    const fs::path home = fs::temp_directory_path() / ("velko-shell-bench-" + std::to_string(getpid()));
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("LOCALAPPDATA", (home / "local").c_str(), 1);
    std::vector<Sample> rounds[3];
    for (auto _ : state) {
        const Sample a = run_once(bare);
        const Sample b = run_once(program);
        const Sample c = run_once(minimal);
        if (!a.ok || !b.ok || !c.ok) {
            state.SkipWithError("a start did not report load-finished");
            break;
        }
        rounds[0].push_back(a);
        rounds[1].push_back(b);
        rounds[2].push_back(c);
        state.SetIterationTime(b.load_ms / 1000.0);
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
    std::error_code ec;
    fs::remove_all(home, ec);
}

BENCHMARK(BM_StartupAgainstBareWebView)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
