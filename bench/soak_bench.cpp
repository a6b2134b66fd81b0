// Resident memory of the desktop program over a long run with the simulated lever sweeping (released
// to full and back every 4 s): on the handbrake screen, the same with the calibration guide or the
// device dialog open over it, and on the home screen. Each case has a display (Xvfb with openbox)
// and folders of its own, so the cases can run at the same time, one bench process each
// (--benchmark_filter). Every minute it prints the resident memory of the program and of the web
// and network processes it started; the counters are the sums after the two minutes of warm-up and
// at the end, and the growth between them. VELKO_SOAK_MINUTES sets the measured minutes (20).
#include "desktop_session.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velko::bench;

constexpr int kWarmUpMinutes = 2;

enum class Where { handbrake, calibration_guide, device_dialog, home };

int measured_minutes() {
    const char* text = std::getenv("VELKO_SOAK_MINUTES");
    const int minutes = text ? std::atoi(text) : 0;
    return minutes > 0 ? minutes : 20;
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

void BM_MemorySoak(benchmark::State& state, Where where, const char* name) {
    const fs::path home = fs::temp_directory_path() / ("velko-soak-bench-" + std::to_string(getpid()));
    Display display;
    if (display.name().empty()) {
        state.SkipWithError("no display: Xvfb or openbox did not start");
        return;
    }
    const int minutes = measured_minutes();
    for (auto _ : state) {
        std::error_code ec;
        fs::remove_all(home, ec);
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        std::ofstream(home / "sweep.json") << R"({"leverSweepMs": 4000, "log": ")" << (home / "sweep.log").string()
                                           << "\"}";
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
            std::this_thread::sleep_until(from + std::chrono::minutes(minute));
            last = family_memory(program.pid());
            if (minute == kWarmUpMinutes) warm = last;
            std::printf("%s minute %2d: ui %.0f / web %.0f / network %.0f = %.0f MB\n", name, minute, last.ui,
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
    std::error_code ec;
    fs::remove_all(home, ec);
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

BENCHMARK_MAIN();
