// A whole firmware install (release check, download and checks on loopback, hand-over, writing a
// 40 KB transport in 717 chunks, first start, health confirmation, final reconnection) on the
// simulated handbrake in real time, with every reply `latency` after its write.
//
// The floor is what the device and the protocol impose: each exchange costs the reply latency plus
// the one empty 1 ms read of the drain before its write, and the run sleeps 700 ms after each
// hand-over and 8 s before the health check, and waits for the device's two restarts (1.5 s each;
// its 400 ms re-enumeration into the bootloader hides inside the 700 ms). Goal: within 1.1x.
#include "firmware/firmware_install.h"
#include "published_release.h"
#include "support/sim_handbrake.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace velko;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void WholeInstall(benchmark::State& state) {
    const auto latency = std::chrono::milliseconds(state.range(0));
    testing::PublishedFirmwareRelease release;
    testing::PackageRecipe recipe;
    recipe.image_size = 40000;
    release.slot_b = testing::build_package(recipe);
    release.publish();
    release.service.on("/fw/slot_b.zip", testing::Reply::text(release.slot_b.bytes));

    firmware::FirmwareInstallSettings settings;
    settings.service.maker_host = testing::MakerService::kDomain;
    settings.service.network = release.service.network();
    settings.service.release_keys = release.release_key_texts.view();
    settings.service.now = [] { return parse_rfc3339("2026-03-15T00:00:00Z").value(); };
    settings.image_keys = release.image_key_texts.view();

    double ratio_sum = 0;
    double floor_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        testing::SimHandbrake sim(testing::SimClock::Mode::real_time);
        sim.identity.firmware[2] = 0;  // 1.4.0 from slot A, as the release expects
        sim.bootloader.slot_a.firmware[2] = 0;
        sim.slots.scheme = 2;
        sim.slots.limit = 56;
        sim.faults.latency = latency;
        device::HidState hid(sim, sim.clock());
        state.ResumeTiming();

        const auto start = Clock::now();
        const auto answer = firmware::install_firmware_update(release.order(), hid, settings);
        const auto elapsed = Clock::now() - start;
        if (!answer.ok) {
            state.SkipWithError(answer.error.value_or("install failed").c_str());
            break;
        }
        const auto exchanges = sim.count(testing::SimLogEntry::Kind::write);
        const auto floor = exchanges * (latency + 1ms) + 700ms + 700ms + 8s + 2 * sim.bootloader.restart_takes;
        floor_s = std::chrono::duration<double>(floor).count();
        ratio_sum += std::chrono::duration<double>(elapsed).count() / floor_s;
        state.counters["exchanges"] = static_cast<double>(exchanges);
        const auto s = [](auto d) { return std::chrono::duration<double>(d).count(); };
        // The run's sleeps go through the device clock too, so what it did not wait is the program's.
        state.counters["waited_s"] = s(sim.waited());
        state.counters["program_s"] = s(elapsed - sim.waited());
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["floor_s"] = floor_s;
    if (state.iterations() > 0) state.counters["x_floor"] = ratio_sum / static_cast<double>(state.iterations());
}
BENCHMARK(WholeInstall)->Arg(1)->Arg(4)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
