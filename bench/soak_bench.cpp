// Resident memory of the desktop program over a long run with the simulated lever sweeping (released
// to full and back every 4 s): on the handbrake screen, the same with the calibration guide or the
// device dialog open over it, and on the home screen. Each case has a display (Xvfb with openbox)
// and folders of its own, so the cases can run at the same time, one bench process each
// (--benchmark_filter). Every minute it prints the resident memory of the program and of the web
// and network processes it started; the counters are the sums after the two minutes of warm-up and
// at the end, and the growth between them. VELKO_SOAK_MINUTES sets the measured minutes (20).
// The action cases (action/<name>) repeat one user action of the soak table (tests/e2e/
// soak_actions.tsv) once a second with the lever still, 10 measured minutes unless VELKO_SOAK_MINUTES
// says otherwise.
#include "desktop_session.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velko::bench;

constexpr int kWarmUpMinutes = 2;

enum class Where { handbrake, calibration_guide, device_dialog, home, settings };

int measured_minutes(int otherwise) {
    const char* text = std::getenv("VELKO_SOAK_MINUTES");
    const int minutes = text ? std::atoi(text) : 0;
    return minutes > 0 ? minutes : otherwise;
}

// The window's steps of a resize, a 16:9 size each, walked up and back down (as the action soak).
constexpr std::array<std::pair<int, int>, 8> kSizes = {
    {{960, 540}, {1120, 630}, {1280, 720}, {1440, 810}, {1600, 900}, {1680, 945}, {1760, 990}, {1920, 1080}}};

struct Action {
    std::string name, screen, script;
};

std::vector<Action> read_actions() {
    std::ifstream in(VELKO_SOAK_ACTIONS);
    std::vector<Action> actions;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        actions.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return actions;
}

// The way a new user goes: the guest entrance, then the device card and what opens over its screen.
bool walk(Program& p, Where where) {
    if (!p.wait_for(std::string(kGuest) + " && !" + kGuest + ".disabled")) return false;
    p.eval(std::string(kGuest) + ".click()");
    if (!p.wait_for("document.body.classList.contains('kavo-device-visible')")) return false;
    // The guest spotlight comes 3 s after the choice and goes 5 s later, closing what was opened meanwhile.
    if (!p.wait_for("document.querySelector('.guest-spotlight-shell')")) return false;
    if (!p.wait_for("!document.querySelector('.guest-spotlight-shell')")) return false;
    if (where == Where::home) return true;
    if (where == Where::settings) {
        p.eval("document.querySelector('.side-nav [data-screen-target=\"settings\"]').click()");
        return p.wait_for("document.querySelector('.settings-screen.active')");
    }
    p.eval("document.querySelector('.device-card').click()");
    if (!p.wait_for("document.querySelector('.zarn-screen.active.zarn-connected')")) return false;
    switch (where) {
    case Where::calibration_guide:
        // The capture gives up after its 60 s; the guide then stays open with its outcome, the live
        // loop running behind it.
        p.eval("document.querySelector('[data-zarn-calibration-start]').click()");
        return p.wait_for("document.querySelector('[data-calibration-guide-overlay].is-visible')");
    case Where::device_dialog:
        p.eval("document.querySelector('[data-device-modal-open]').click()");
        return p.wait_for("document.querySelector('[data-device-modal-overlay].is-open')");
    default:
        return true;
    }
}

// One case: the program walked to `where`, then `repeat` (when given) called about once a second
// while the memory is read each minute. The lever sweeps unless the case repeats an action.
void soak(benchmark::State& state, Where where, const std::string& name, int minutes,
          const std::function<void(Program&, const std::string& display)>& repeat) {
    Display display;
    if (display.name().empty()) {
        state.SkipWithError("no display: Xvfb or openbox did not start");
        return;
    }
    for (auto _ : state) {
        const velko::testing::TempDir folder;
        const fs::path& home = folder.path();
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        std::ofstream(home / "sweep.json") << (repeat ? R"({"log": ")" : R"({"leverSweepMs": 4000, "log": ")")
                                           << (home / "sweep.log").string() << "\"}";
        const std::vector<std::string> env = {
            "DISPLAY=" + display.name(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
            "HOME=" + (home / "home").string(), "LOCALAPPDATA=" + (home / "local").string(),
            std::string("LD_PRELOAD=") + VELKO_BENCH_HIDAPI_SIM,
            "VELKO_TEST_HANDBRAKE_SCENARIO=" + (home / "sweep.json").string(),
        };
        Program program(VELKO_BENCH_PROGRAM, env);
        if (!program.loaded() || !walk(program, where)) {
            state.SkipWithError("the page did not reach the screen it was walked to");
            break;
        }
        const auto from = Clock::now();
        const size_t writes = count_writes(home / "sweep.log");
        FamilyMemory warm, last;
        for (int minute = 1; minute <= kWarmUpMinutes + minutes; ++minute) {
            const auto until = from + std::chrono::minutes(minute);
            while (repeat && Clock::now() + std::chrono::seconds(1) < until) {
                const auto next = Clock::now() + std::chrono::seconds(1);
                repeat(program, display.name());
                std::this_thread::sleep_until(next);
            }
            std::this_thread::sleep_until(until);
            last = family_memory(program.pid());
            if (minute == kWarmUpMinutes) warm = last;
            std::printf("%s minute %2d: ui %.0f / web %.0f / network %.0f = %.0f MB\n", name.c_str(), minute, last.ui,
                        last.web, last.network, last.total());
            std::fflush(stdout);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        state.SetIterationTime(seconds);
        state.counters["warm_mb"] = warm.total();
        state.counters["end_mb"] = last.total();
        state.counters["growth_mb"] = last.total() - warm.total();
        state.counters["growth_ui_mb"] = last.ui - warm.ui;
        state.counters["growth_web_mb"] = last.web - warm.web;
        state.counters["growth_network_mb"] = last.network - warm.network;
        state.counters["exchanges_per_s"] = static_cast<double>(count_writes(home / "sweep.log") - writes) / seconds;
    }
}

void BM_MemorySoak(benchmark::State& state, Where where, const char* name) {
    soak(state, where, name, measured_minutes(20), nullptr);
}

// One action of the table, a repeat a second: a page script, or the window through the next size.
void BM_ActionSoak(benchmark::State& state, const Action& action) {
    const Where where = action.screen == "settings" ? Where::settings : action.screen == "home" ? Where::home
                                                                                               : Where::handbrake;
    size_t step = 0;
    std::string window;
    soak(state, where, action.name, measured_minutes(10), [&](Program& program, const std::string& display) {
        if (action.script != "@resize") {
            program.eval(action.script);
            return;
        }
        const std::vector<std::string> env = {"DISPLAY=" + display};
        if (window.empty()) {
            window = first_line_of({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program.pid())}, env);
        }
        const size_t cycle = 2 * (kSizes.size() - 1), at = step++ % cycle;
        const auto [width, height] = kSizes[at < kSizes.size() ? at : cycle - at];
        first_line_of({"xdotool", "windowmove", window, "0", "0", "windowsize", window, std::to_string(width),
                       std::to_string(height)},
                      env);
    });
}

BENCHMARK_CAPTURE(BM_MemorySoak, handbrake, Where::handbrake, "handbrake")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_MemorySoak, calibration_guide, Where::calibration_guide, "calibration guide")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_MemorySoak, device_dialog, Where::device_dialog, "device dialog")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_MemorySoak, home, Where::home, "home")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<Action> actions = read_actions();
    for (const Action& action : actions) {
        benchmark::RegisterBenchmark(("BM_ActionSoak/" + action.name).c_str(), BM_ActionSoak, action)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
