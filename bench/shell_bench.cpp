// Start-up of the desktop program against a bare WebKitGTK window: time from process start to the
// page's load-finished, and resident memory of the UI process plus its web processes once loaded.
// Each iteration starts one bare window, then the program with the shipped page and with a small page,
// so all three see the same machine state.
// Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sample {
    double load_ms = 0;
    double rss_mb = 0;
    bool ok = false;
};

long rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    char state;
    int ppid = 0;
    std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

// The process and everything it started (the web and network processes).
std::set<pid_t> family(pid_t root) {
    std::set<pid_t> members{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
            pid_t pid = std::atoi(name.c_str());
            if (!members.count(pid) && members.count(parent_of(pid))) grew = members.insert(pid).second || grew;
        }
    }
    return members;
}

Sample run_once(const std::string& program) {
    Sample sample;
    int out[2];
    if (pipe(out) != 0) return sample;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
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
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // let the page settle
        long total = 0;
        const auto members = family(pid);
        for (pid_t member : members) total += rss_kb(member);
        sample.rss_mb = total / 1024.0;
        sample.ok = true;
        for (pid_t member : members) kill(member, SIGTERM);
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
    Sample sums[3];
    int rounds = 0;
    for (auto _ : state) {
        const Sample a = run_once(bare);
        const Sample b = run_once(program);
        const Sample c = run_once(minimal);
        if (!a.ok || !b.ok || !c.ok) {
            state.SkipWithError("a start did not report load-finished");
            break;
        }
        int i = 0;
        for (const Sample* s : {&a, &b, &c}) {
            sums[i].load_ms += s->load_ms;
            sums[i].rss_mb += s->rss_mb;
            ++i;
        }
        ++rounds;
        state.SetIterationTime(b.load_ms / 1000.0);
    }
    if (rounds > 0) {
        state.counters["bare_load_ms"] = sums[0].load_ms / rounds;
        state.counters["program_load_ms"] = sums[1].load_ms / rounds;
        state.counters["load_ratio"] = sums[1].load_ms / sums[0].load_ms;
        state.counters["bare_rss_mb"] = sums[0].rss_mb / rounds;
        state.counters["program_rss_mb"] = sums[1].rss_mb / rounds;
        state.counters["rss_ratio"] = sums[1].rss_mb / sums[0].rss_mb;
        state.counters["small_page_load_ratio"] = sums[2].load_ms / sums[0].load_ms;
        state.counters["small_page_rss_ratio"] = sums[2].rss_mb / sums[0].rss_mb;
    }
    std::error_code ec;
    fs::remove_all(home, ec);
}

BENCHMARK(BM_StartupAgainstBareWebView)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
