// The page's live loop sends 0x01 through `zarn_command` every 33 ms. This measures what the host
// adds to one such exchange: reading the arguments, dispatch, the HidState lock, framing, the accept
// loop and writing the answer as JSON. The simulated handbrake runs in real time with a 1 ms reply
// latency; the time it kept the host waiting (the latency and the drain's empty 1 ms read) is
// subtracted from each exchange. Goal: median under 0.2 ms.
#include "commands/dispatcher.h"
#include "shell/startup_launch.h"
#include "support/sim_handbrake.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace velko;
using Clock = std::chrono::steady_clock;

void ZarnCommandSensorThroughDispatcher(benchmark::State& state) {
    testing::SimHandbrake sim(testing::SimClock::Mode::real_time);
    sim.faults.latency = std::chrono::milliseconds(1);
    sim.lever = 0.4;
    device::HidState hid(sim, sim.clock());
    commands::TaskRunner tasks;
    commands::CommandContext context{hid, commands::headless_window_ops(), shell::startup_ops(), tasks, [](std::function<void()> fn) { fn(); },
                                     commands::CommandEnvironment{}};
    constexpr std::string_view kArgs = R"({"cmd":1,"payload":[],"timeoutMs":90})";
    auto call = [&](auto settle) {
        auto args = json::parse_value(kArgs, {.keep_duplicate_keys = true});
        return commands::make_call("zarn_command", std::move(args).value(), "main", settle);
    };
    std::string answer;
    auto settle = [&answer](commands::CommandReply reply) { answer = json::to_compact(reply.value); };
    // The first call enumerates and opens; the live loop runs on an open handle.
    commands::dispatch_command(context, call(settle));

    std::vector<double> overhead_us;
    for (auto _ : state) {
        const auto waited_before = sim.waited();
        const auto start = Clock::now();
        commands::dispatch_command(context, call(settle));
        const auto elapsed = Clock::now() - start;
        const auto device_time = sim.waited() - waited_before;
        const double us = std::chrono::duration<double, std::micro>(elapsed - device_time).count();
        overhead_us.push_back(us);
        state.SetIterationTime(us / 1e6);
        benchmark::DoNotOptimize(answer);
    }
    if (answer.empty() || answer[0] != '[') state.SkipWithError("the exchange failed");
    std::sort(overhead_us.begin(), overhead_us.end());
    if (!overhead_us.empty()) {
        state.counters["median_us"] = overhead_us[overhead_us.size() / 2];
        state.counters["p99_us"] = overhead_us[std::min(overhead_us.size() - 1, overhead_us.size() * 99 / 100)];
    }
}
BENCHMARK(ZarnCommandSensorThroughDispatcher)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
