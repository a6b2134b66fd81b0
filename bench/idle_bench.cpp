// Processor use of the desktop program, screen by screen: utime + stime of the program and its web and
// network processes, as a percentage of one core, over a window in which nothing on the screen
// changes; beside it a bare WebKitGTK window idle and the same window doing the live loop's round trip
// (its floor: what WebKit alone costs for a script message answered every 33 ms after its answer),
// and doing it while showing one number that changes with every reply, each bare window once painted
// as WebKit's default does (compositing) and once without compositing, as the program paints where GL
// renders on the processor (the yardstick of the ratios); the
// start-up to the welcome gate, the entrance after "Üye olmadan devam et", and the handbrake screen's
// live loop with the lever still and moving;
// resident memory per process on the home and handbrake screens and of the bare window.
// Runs on a display of its own (Xvfb, found by -displayfd) with openbox as the window manager and
// the simulated handbrake preloaded in place of hidapi. The page is walked through scripts the bench
// program runs in it, the way a click would. Figures are medians of the rounds.
#include "desktop_session.h"
#include "screen_damage.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velko::bench;

constexpr auto kMeasure = std::chrono::seconds(8);  // one window of a screen with a loop running
// A screen at rest is read over a longer window: a process's processor time moves in clock ticks of
// 10 ms, 0.125 % of an 8 s window, a quarter of the 0.5 % such a screen may take.
constexpr auto kIdleMeasure = std::chrono::seconds(30);
constexpr auto kSettle = std::chrono::seconds(3);   // after a screen change, before its window
// A live loop, the page's or a bare window's, is measured once it runs as it will for minutes: in its
// first 10-20 s the script engine is still compiling the loop's code to faster tiers (on the handbrake
// screen 2-2.5 % of a core in the compiler's thread and a main thread a third busier, against none
// for the bare window's three-line loop).
constexpr auto kWarm = std::chrono::seconds(20);

using Figures = std::map<std::string, double>;

// Resident memory per process kind, as `<prefix>_ui_mb` and so on.
void note_memory(Figures& f, const std::string& prefix, pid_t pid) {
    const FamilyMemory memory = family_memory(pid);
    f[prefix + "_ui_mb"] = memory.ui;
    f[prefix + "_web_mb"] = memory.web;
    f[prefix + "_network_mb"] = memory.network;
    f[prefix + "_mb"] = memory.total();
}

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
    f["kavo_idle_pct"] = p.load_over(kIdleMeasure);
    note_memory(f, "kavo", p.pid());
    for (const char* screen : {"store", "settings"}) {
        p.eval(std::string("document.querySelector('[data-screen-target=") + screen + "]').click()");
        std::this_thread::sleep_for(kSettle);
        f[std::string(screen) + "_idle_pct"] = p.load_over(kIdleMeasure);
    }
    p.eval("document.querySelector('[data-screen-target=kavo]').click()");
    if (!p.wait_for("document.body.classList.contains('kavo-device-visible')")) return false;
    p.eval("document.querySelector('.device-card').click()");
    if (!p.wait_for("document.querySelector('.zarn-screen.active')")) return false;
    std::this_thread::sleep_for(kWarm);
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

// From the welcome gate to the handbrake screen, once its live loop runs as it will for minutes.
bool enter_handbrake_screen(Program& p) {
    if (!p.wait_for(std::string(kGuest) + " && !" + kGuest + ".disabled")) return false;
    p.eval(std::string(kGuest) + ".click()");
    if (!p.wait_for("document.body.classList.contains('kavo-device-visible')")) return false;
    std::this_thread::sleep_for(kSettle);
    p.eval("document.querySelector('.device-card').click()");
    if (!p.wait_for("document.querySelector('.zarn-screen.active')")) return false;
    std::this_thread::sleep_for(kWarm);
    return true;
}

// Processor use over one window, exchanges a second, processor time and repaints (rectangles X is told of,
// and their pixels) per exchange, as `<prefix>_*`; `exchanges` counts them so far.
template <typename Count>
void note_exchanges(Program& p, const std::string& display, Count exchanges, const std::string& prefix, Figures& f) {
    const double before = exchanges();
    const ScreenDamage damage(display);
    const auto from = Clock::now();
    const double pct = p.load_over(kMeasure);
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const double n = exchanges() - before;
    f[prefix + "_pct"] = pct;
    f[prefix + "_exchanges_per_s"] = n / seconds;
    f[prefix + "_cpu_ms_per_exchange"] = n > 0 ? pct * 10 * seconds / n : 0;
    f[prefix + "_repaints_per_exchange"] = n > 0 ? damage.rectangles() / n : 0;
    f[prefix + "_repainted_px_per_exchange"] = n > 0 ? damage.pixels() / n : 0;
}

// The handbrake screen while the lever sweeps.
bool walk_moving(Program& p, const std::string& display, const fs::path& log, Figures& f) {
    if (!enter_handbrake_screen(p)) return false;
    note_exchanges(p, display, [&log] { return static_cast<double>(count_writes(log)); }, "handbrake_moving", f);
    return true;
}

// One round's own folders and the simulated handbrake's scenarios, as a first start finds them: no stored
// data, so the splash and the welcome gate show.
struct RoundFolder {
    velko::testing::TempDir folder;
    std::vector<std::string> env;

    explicit RoundFolder(const Display& display) {
        const fs::path& home = folder.path();
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        std::ofstream(home / "still.json") << R"({"lever": 0.25})";
        std::ofstream(home / "moving.json")
            << R"({"leverSweepMs": 2000, "log": ")" << (home / "moving.log").string() << "\"}";
        env = {
            "DISPLAY=" + display.name(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
            "HOME=" + (home / "home").string(), "LOCALAPPDATA=" + (home / "local").string(),
        };
    }
    const fs::path& home() const { return folder.path(); }
    // The program against the simulated handbrake playing `scenario`.
    std::vector<std::string> program_env(const char* scenario, bool composited) const {
        std::vector<std::string> e = env;
        e.push_back(std::string("LD_PRELOAD=") + VELKO_BENCH_HIDAPI_SIM);
        e.push_back("VELKO_TEST_HANDBRAKE_SCENARIO=" + (home() / scenario).string());
        // The other painting mode, for comparison: WebKit's own choice, composited.
        if (composited) e.push_back("WEBKIT_FORCE_COMPOSITING_MODE=1");
        return e;
    }
    // A later start from the same state as the first.
    void forget_data() const {
        std::error_code ec;
        for (const char* data : {"config", "data", "local"}) fs::remove_all(home() / data, ec);
    }
};

void BM_IdleProcessorUse(benchmark::State& state) {
    Display display;
    if (display.name().empty()) {
        state.SkipWithError("no display: Xvfb or openbox did not start");
        return;
    }
    std::vector<Figures> rounds;
    for (auto _ : state) {
        const RoundFolder round(display);
        const fs::path& home = round.home();
        const std::vector<std::string>& env = round.env;
        Figures f;
        // Each bare window in both paintings: `bare_*` as WebKit's default paints, `bare_nc_*` not composited.
        auto bare_env = [&env](bool composited, bool number) {
            std::vector<std::string> e = env;
            if (!composited) e.push_back("VELKO_BARE_NOT_COMPOSITED=1");
            if (number) e.push_back("VELKO_ROUND_TRIP_NUMBER=1");
            return e;
        };
        bool floors = true;
        for (const bool composited : {true, false}) {
            const std::string painting = composited ? "bare" : "bare_nc";
            Program bare(VELKO_BENCH_BARE, bare_env(composited, false));
            if (!(floors = floors && bare.loaded())) break;
            std::this_thread::sleep_for(kSettle);
            f[painting + "_idle_pct"] = bare.load_over(kIdleMeasure);
            note_memory(f, painting, bare.pid());
            // The round trip alone (the floor of the lever still), then showing one number per reply (the
            // least a moving lever draws).
            for (const bool number : {false, true}) {
                Program floor(VELKO_BENCH_ROUND_TRIP, bare_env(composited, number));
                if (!(floors = floor.loaded())) break;
                std::this_thread::sleep_for(kWarm);
                // The window answers any line with the number of messages it has answered.
                auto answered = [&floor] { return std::strtod(floor.eval("count").c_str(), nullptr); };
                note_exchanges(floor, display.name(), answered, painting + (number ? "_number" : "_round_trip"), f);
            }
        }
        if (!floors) {
            state.SkipWithError("a bare window did not load");
            break;
        }
        auto with = [&](const char* scenario) { return round.program_env(scenario, state.range(0) != 0); };
        bool ok = false;
        {
            Program program(VELKO_BENCH_PROGRAM, with("still.json"));
            ok = program.loaded() && walk_still(program, f);
        }
        round.forget_data();
        if (ok) {
            Program program(VELKO_BENCH_PROGRAM, with("moving.json"));
            ok = program.loaded() && walk_moving(program, display.name(), home / "moving.log", f);
        }
        if (!ok) {
            state.SkipWithError("the page did not reach a screen it was walked to");
            break;
        }
        // Ratios within the round, where both saw the same machine. Processor against the bare window
        // painted as the program paints here (not composited), `_default` against WebKit's default
        // painting; memory against the default, `_nc` against the other.
        for (const std::string painting : {"bare_nc", "bare"}) {
            const std::string suffix = painting == "bare" ? "_default" : "";
            f["moving_to_bare_number" + suffix] = f["handbrake_moving_pct"] / f[painting + "_number_pct"];
            f["still_to_bare_round_trip" + suffix] = f["handbrake_still_pct"] / f[painting + "_round_trip_pct"];
        }
        f["home_memory_to_bare"] = f["kavo_mb"] / f["bare_mb"];
        f["home_memory_to_bare_nc"] = f["kavo_mb"] / f["bare_nc_mb"];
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
}

// Three rounds, or VELKO_BENCH_ROUNDS: a single round when a quiet spell is short.
int rounds() {
    const char* asked = std::getenv("VELKO_BENCH_ROUNDS");
    const int n = asked ? std::atoi(asked) : 0;
    return n > 0 ? n : 3;
}

// composited:0 paints as this machine's program does; composited:1 forces WebKit's compositing on the
// program (the bare windows run in both paintings either way).
BENCHMARK(BM_IdleProcessorUse)->ArgName("composited")->Arg(0)->Arg(1)->UseManualTime()->Iterations(rounds())->Unit(benchmark::kSecond);

// Cores kept busy as a racing game keeps them: processes of their own, each spinning.
class BusyCores {
public:
    explicit BusyCores(unsigned count) {
        const pid_t bench = getpid();
        for (unsigned i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // A spinner never outlives the bench, even one that crashed.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != bench) _exit(0);
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) spinners_.push_back(pid);
        }
    }
    ~BusyCores() {
        for (pid_t pid : spinners_) kill(pid, SIGKILL);
        for (pid_t pid : spinners_) waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> spinners_;
};

// Times of `count` window requests through the bridge, one every 100 ms, in ms: the road a press on the top
// bar takes to the window's drag (page, bridge, the program's main loop and back).
std::vector<double> window_request_times(Program& p, int count) {
    p.eval("window.__requestTimes = []; (async () => { const w = window.__SARVO__.window.getCurrent(); "
           "for (let i = 0; i < " + std::to_string(count) + "; i += 1) { const t = performance.now(); "
           "await w.isMaximized(); window.__requestTimes.push(performance.now() - t); "
           "await new Promise((r) => setTimeout(r, 100)); } })(); 1");
    std::vector<double> times;
    if (!p.wait_for("window.__requestTimes.length >= " + std::to_string(count))) return times;
    std::istringstream in(p.eval("window.__requestTimes.join(' ')"));
    for (double t; in >> t;) times.push_back(t);
    return times;
}

// Redraws a second of the handbrake screen's live point and of its scope, and device exchanges a second;
// then the window requests' times, as `<prefix>_*`.
void note_live_view(Program& p, const fs::path& log, const std::string& prefix, Figures& f) {
    auto redraws = [&p](const char* what) { return std::strtod(p.eval(std::string("window.__redraws.") + what).c_str(), nullptr); };
    const double live = redraws("live"), scope = redraws("scope");
    const size_t writes = count_writes(log);
    const auto from = Clock::now();
    f[prefix + "_pct"] = p.load_over(kMeasure);
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    f[prefix + "_live_redraws_per_s"] = (redraws("live") - live) / seconds;
    f[prefix + "_scope_frames_per_s"] = (redraws("scope") - scope) / seconds;
    f[prefix + "_exchanges_per_s"] = static_cast<double>(count_writes(log) - writes) / seconds;
    std::vector<double> times = window_request_times(p, 60);
    f[prefix + "_window_request_median_ms"] = median_of(times);
    std::sort(times.begin(), times.end());
    f[prefix + "_window_request_p95_ms"] = times.empty() ? 0 : times[times.size() * 95 / 100];
    f[prefix + "_window_request_max_ms"] = times.empty() ? 0 : times.back();
}

// The handbrake screen with the lever sweeping, first on the machine as it is, then with six of eight cores
// kept busy beside it: whether the live view keeps its rate (live point and scope redraws a second) and a
// window request is still answered within one frame (16.7 ms).
void BM_BusyCores(benchmark::State& state) {
    Display display;
    if (display.name().empty()) {
        state.SkipWithError("no display: Xvfb or openbox did not start");
        return;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Figures> rounds;
    for (auto _ : state) {
        const RoundFolder round(display);
        Program program(VELKO_BENCH_PROGRAM, round.program_env("moving.json", false));
        if (!program.loaded() || !enter_handbrake_screen(program)) {
            state.SkipWithError("the page did not reach the handbrake screen");
            break;
        }
        program.eval("window.__redraws = { live: 0, scope: 0 }; new MutationObserver((records) => { "
                     "for (const r of records) { if (!r.target.closest('.zarn-screen')) continue; "
                     "if (r.attributeName === 'cx') window.__redraws.live += 1; "
                     "else if (r.attributeName === 'points') window.__redraws.scope += 1; } })"
                     ".observe(document, { subtree: true, attributes: true, attributeFilter: ['cx', 'points'] }); 1");
        Figures f;
        const fs::path log = round.home() / "moving.log";
        note_live_view(program, log, "quiet", f);
        {
            const BusyCores busy(cores * 3 / 4);
            std::this_thread::sleep_for(kSettle);
            note_live_view(program, log, "busy", f);
        }
        f["busy_cores"] = cores * 3 / 4;
        f["busy_live_redraws_to_quiet"] = f["busy_live_redraws_per_s"] / f["quiet_live_redraws_per_s"];
        f["busy_scope_frames_to_quiet"] = f["busy_scope_frames_per_s"] / f["quiet_scope_frames_per_s"];
        rounds.push_back(f);
        state.SetIterationTime(1);
    }
    if (!rounds.empty()) {
        for (const auto& [name, value] : rounds.front()) {
            std::vector<double> values;
            for (const Figures& f : rounds) values.push_back(f.at(name));
            state.counters[name] = median_of(values);
        }
    }
}

BENCHMARK(BM_BusyCores)->UseManualTime()->Iterations(rounds())->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
