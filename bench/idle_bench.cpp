// Processor use of the desktop program, screen by screen: utime + stime of the program and its web and
// network processes, as a percentage of one core, over a window in which nothing on the screen
// changes; beside it a bare WebKitGTK window idle and the same window doing the live loop's round trip
// (its floor: what WebKit alone costs for a script message answered every 33 ms after its answer),
// and doing it while showing one number that changes with every reply, the
// start-up to the welcome gate, the entrance after "Üye olmadan devam et", and the handbrake screen's
// live loop with the lever still and moving;
// resident memory per process on the home and handbrake screens and of the bare window.
// Runs on a display of its own (Xvfb, found by -displayfd) with openbox as the window manager and
// the simulated handbrake preloaded in place of hidapi. The page is walked through scripts the bench
// program runs in it, the way a click would. Figures are medians of the rounds.
#include "desktop_session.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velko::bench;

constexpr auto kMeasure = std::chrono::seconds(8);  // one idle window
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

// The handbrake screen while the lever sweeps: processor use and processor time per device exchange.
bool walk_moving(Program& p, const fs::path& log, Figures& f) {
    if (!p.wait_for(std::string(kGuest) + " && !" + kGuest + ".disabled")) return false;
    p.eval(std::string(kGuest) + ".click()");
    if (!p.wait_for("document.body.classList.contains('kavo-device-visible')")) return false;
    std::this_thread::sleep_for(kSettle);
    p.eval("document.querySelector('.device-card').click()");
    if (!p.wait_for("document.querySelector('.zarn-screen.active')")) return false;
    std::this_thread::sleep_for(kWarm);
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
    Display display;
    if (display.name().empty()) {
        state.SkipWithError("no display: Xvfb or openbox did not start");
        return;
    }
    std::vector<Figures> rounds;
    for (auto _ : state) {
        // Each round starts as a first start: no stored data, so the splash and the welcome gate show.
        const velko::testing::TempDir folder;
        const fs::path& home = folder.path();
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
        // The round trip alone (the floor of the lever still), then showing one number per reply (the
        // least a moving lever draws).
        bool floors = true;
        for (const char* prefix : {"bare_round_trip", "bare_number"}) {
            std::vector<std::string> e = env;
            if (std::string(prefix) == "bare_number") e.push_back("VELKO_ROUND_TRIP_NUMBER=1");
            Program floor(VELKO_BENCH_ROUND_TRIP, e);
            if (!(floors = floor.loaded())) break;
            std::this_thread::sleep_for(kWarm);
            // The window answers any line with the number of messages it has answered.
            auto answered = [&floor] { return std::strtod(floor.eval("count").c_str(), nullptr); };
            const double before = answered();
            const auto from = Clock::now();
            const double pct = floor.load_over(kMeasure);
            const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
            const double exchanges = answered() - before;
            const std::string p(prefix);
            f[p + "_pct"] = pct;
            f[p + "_exchanges_per_s"] = exchanges / seconds;
            f[p + "_cpu_ms_per_exchange"] = exchanges > 0 ? pct * 10 * seconds / exchanges : 0;
        }
        if (!floors) {
            state.SkipWithError("a bare round-trip window did not load");
            break;
        }
        auto with = [&](const char* scenario) {
            std::vector<std::string> e = env;
            e.push_back(std::string("LD_PRELOAD=") + VELKO_BENCH_HIDAPI_SIM);
            e.push_back("VELKO_TEST_HANDBRAKE_SCENARIO=" + (home / scenario).string());
            // The other painting mode, for comparison: WebKit's own choice, composited.
            if (state.range(0)) e.push_back("WEBKIT_FORCE_COMPOSITING_MODE=1");
            return e;
        };
        bool ok = false;
        {
            Program program(VELKO_BENCH_PROGRAM, with("still.json"));
            ok = program.loaded() && walk_still(program, f);
        }
        std::error_code ec;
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
        // Ratios within the round, where both saw the same machine.
        f["moving_to_bare_number"] = f["handbrake_moving_pct"] / f["bare_number_pct"];
        f["still_to_bare_round_trip"] = f["handbrake_still_pct"] / f["bare_round_trip_pct"];
        f["home_memory_to_bare"] = f["kavo_mb"] / f["bare_mb"];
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

// composited:0 paints as this machine's program does; composited:1 forces WebKit's compositing on the
// program (the bare windows keep WebKit's default either way).
BENCHMARK(BM_IdleProcessorUse)->ArgName("composited")->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
