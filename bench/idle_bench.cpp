// Processor use of the desktop program, screen by screen: utime + stime of the program and its web and
// network processes, as a percentage of one core, over a window in which nothing on the screen
// changes; beside it a bare WebKitGTK window idle and the same window doing the live loop's round trip
// (its floor: what WebKit alone costs for a script message answered every 33 ms after its answer), the
// start-up to the welcome gate, the entrance after "Üye olmadan devam et", and the handbrake screen's
// live loop with the lever still and moving;
// resident memory per process on the home and handbrake screens and of the bare window.
// Runs on a display of its own (Xvfb, found by -displayfd) with openbox as the window manager and
// the simulated handbrake preloaded in place of hidapi. The page is walked through scripts the bench
// program runs in it, the way a click would. Figures are medians of the rounds.
#include "process_family.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velko::bench;
using Clock = std::chrono::steady_clock;

constexpr auto kMeasure = std::chrono::seconds(8);  // one idle window
constexpr auto kSettle = std::chrono::seconds(3);   // after a screen change, before its window
constexpr auto kDeadline = std::chrono::seconds(90);

// Variables a started program must not inherit: the user's session bus and Wayland display.
bool dropped(const char* entry) {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS=", "WAYLAND_DISPLAY="}) {
        if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
    }
    return false;
}

// Pipes are made close-on-exec, so a child keeps only the ends given to it as 0 and 1.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int in_fd, int out_fd) {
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

void stop(pid_t pid) {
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
            if (run_ok({"xprop", "-root", "-display", name_, "_NET_SUPPORTING_WM_CHECK"}, "window id")) return;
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
    static bool run_ok(const std::vector<std::string>& args, const char* wanted) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        const pid_t pid = spawn(args, {}, -1, fds[1]);
        close(fds[1]);
        LineReader reader(fds[0]);
        std::string line;
        const bool found = reader.next(line, std::chrono::seconds(5)) && line.find(wanted) != std::string::npos;
        close(fds[0]);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        return found;
    }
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
        loaded_ = pid_ > 0 && reader_->next(line, kDeadline) && line == "loaded";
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
        for (const auto until = Clock::now() + kDeadline; Clock::now() < until;) {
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

using Figures = std::map<std::string, double>;

// Resident memory per process kind, as `<prefix>_ui_mb` and so on.
void note_memory(Figures& f, const std::string& prefix, pid_t pid) {
    const FamilyMemory memory = family_memory(pid);
    f[prefix + "_ui_mb"] = memory.ui;
    f[prefix + "_web_mb"] = memory.web;
    f[prefix + "_network_mb"] = memory.network;
    f[prefix + "_mb"] = memory.total();
}

const char* kGuest = "document.querySelector('[data-welcome-action=guest]')";

// Start to the welcome gate, the entrance, then each screen and dialog with nothing moving.
bool walk_still(Program& p, Figures& f) {
    if (!p.wait_for(std::string(kGuest) + " && !" + kGuest + ".disabled")) return false;
    const double to_welcome = family_cpu_seconds(p.pid());
    const double wall = std::chrono::duration<double>(Clock::now() - p.started()).count();
    f["start_to_welcome_cpu_s"] = to_welcome;
    f["start_to_welcome_s"] = wall;
    f["start_to_welcome_pct"] = to_welcome * 100 / wall;
    p.eval(std::string(kGuest) + ".click()");
    f["entrance_2s_pct"] = p.load_over(std::chrono::seconds(2));
    // The guest spotlight comes 3 s after the choice and goes 5 s later; then nothing moves.
    if (!p.wait_for("document.querySelector('.guest-spotlight-shell')")) return false;
    if (!p.wait_for("!document.querySelector('.guest-spotlight-shell')")) return false;
    std::this_thread::sleep_for(kSettle);
    f["kavo_idle_pct"] = p.load_over(kMeasure);
    note_memory(f, "kavo", p.pid());
    for (const char* screen : {"store", "settings"}) {
        p.eval(std::string("document.querySelector('[data-screen-target=") + screen + "]').click()");
        std::this_thread::sleep_for(kSettle);
        f[std::string(screen) + "_idle_pct"] = p.load_over(kMeasure);
    }
    p.eval("document.querySelector('[data-screen-target=kavo]').click()");
    if (!p.wait_for("document.body.classList.contains('kavo-device-visible')")) return false;
    p.eval("document.querySelector('.device-card').click()");
    if (!p.wait_for("document.querySelector('.zarn-screen.active')")) return false;
    std::this_thread::sleep_for(kSettle);
    f["handbrake_still_pct"] = p.load_over(kMeasure);
    note_memory(f, "handbrake", p.pid());
    p.eval("document.querySelector('[data-device-modal-open]').click()");
    std::this_thread::sleep_for(kSettle);
    f["handbrake_about_dialog_pct"] = p.load_over(kMeasure);
    p.eval("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
    p.eval("document.querySelector('[data-zarn-calibration-start]').click()");
    std::this_thread::sleep_for(kSettle);
    f["handbrake_calibration_guide_pct"] = p.load_over(kMeasure);
    return true;
}

size_t count_writes(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += line.find("\"kind\":\"write\"") != std::string::npos;
    return n;
}

// The handbrake screen while the lever sweeps: processor use and processor time per device exchange.
bool walk_moving(Program& p, const fs::path& log, Figures& f) {
    if (!p.wait_for(std::string(kGuest) + " && !" + kGuest + ".disabled")) return false;
    p.eval(std::string(kGuest) + ".click()");
    if (!p.wait_for("document.body.classList.contains('kavo-device-visible')")) return false;
    std::this_thread::sleep_for(kSettle);
    p.eval("document.querySelector('.device-card').click()");
    if (!p.wait_for("document.querySelector('.zarn-screen.active')")) return false;
    std::this_thread::sleep_for(kSettle);
    const size_t writes = count_writes(log);
    const auto from = Clock::now();
    const double pct = p.load_over(kMeasure);
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const double exchanges = static_cast<double>(count_writes(log) - writes);
    f["handbrake_moving_pct"] = pct;
    f["handbrake_moving_exchanges_per_s"] = exchanges / seconds;
    f["handbrake_moving_cpu_ms_per_exchange"] = exchanges > 0 ? pct * 10 * seconds / exchanges : 0;
    return true;
}

void BM_IdleProcessorUse(benchmark::State& state) {
    const fs::path home = fs::temp_directory_path() / ("velko-idle-bench-" + std::to_string(getpid()));
    Display display;
    if (display.name().empty()) {
        state.SkipWithError("no display: Xvfb or openbox did not start");
        return;
    }
    std::vector<Figures> rounds;
    for (auto _ : state) {
        // Each round starts as a first start: no stored data, so the splash and the welcome gate show.
        std::error_code ec;
        fs::remove_all(home, ec);
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        {
            std::ofstream(home / "still.json") << R"({"lever": 0.25})";
            std::ofstream(home / "moving.json")
                << R"({"leverSweepMs": 2000, "log": ")" << (home / "moving.log").string() << "\"}";
        }
        const std::vector<std::string> env = {
            "DISPLAY=" + display.name(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
            "HOME=" + (home / "home").string(), "LOCALAPPDATA=" + (home / "local").string(),
        };
        Figures f;
        {
            Program bare(VELKO_BENCH_BARE, env);
            if (!bare.loaded()) {
                state.SkipWithError("the bare window did not load");
                break;
            }
            std::this_thread::sleep_for(kSettle);
            f["bare_idle_pct"] = bare.load_over(kMeasure);
            note_memory(f, "bare", bare.pid());
        }
        {
            Program floor(VELKO_BENCH_ROUND_TRIP, env);
            if (!floor.loaded()) {
                state.SkipWithError("the bare round-trip window did not load");
                break;
            }
            std::this_thread::sleep_for(kSettle);
            // The window answers any line with the number of messages it has answered.
            auto answered = [&floor] { return std::strtod(floor.eval("count").c_str(), nullptr); };
            const double before = answered();
            const auto from = Clock::now();
            const double pct = floor.load_over(kMeasure);
            const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
            const double exchanges = answered() - before;
            f["bare_round_trip_pct"] = pct;
            f["bare_round_trip_exchanges_per_s"] = exchanges / seconds;
            f["bare_round_trip_cpu_ms_per_exchange"] = exchanges > 0 ? pct * 10 * seconds / exchanges : 0;
        }
        auto with = [&](const char* scenario) {
            std::vector<std::string> e = env;
            e.push_back(std::string("LD_PRELOAD=") + VELKO_BENCH_HIDAPI_SIM);
            e.push_back("VELKO_TEST_HANDBRAKE_SCENARIO=" + (home / scenario).string());
            return e;
        };
        bool ok = false;
        {
            Program program(VELKO_BENCH_PROGRAM, with("still.json"));
            ok = program.loaded() && walk_still(program, f);
        }
        fs::remove_all(home / "config", ec);
        fs::remove_all(home / "data", ec);
        fs::remove_all(home / "local", ec);
        if (ok) {
            Program program(VELKO_BENCH_PROGRAM, with("moving.json"));
            ok = program.loaded() && walk_moving(program, home / "moving.log", f);
        }
        if (!ok) {
            state.SkipWithError("the page did not reach a screen it was walked to");
            break;
        }
        rounds.push_back(f);
        state.SetIterationTime(f["start_to_welcome_s"]);
    }
    if (!rounds.empty()) {
        for (const auto& [name, value] : rounds.front()) {
            std::vector<double> values;
            for (const Figures& f : rounds) values.push_back(f.at(name));
            state.counters[name] = median_of(values);
        }
    }
    std::error_code ec;
    fs::remove_all(home, ec);
}

BENCHMARK(BM_IdleProcessorUse)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
