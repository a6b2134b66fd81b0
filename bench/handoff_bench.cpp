// What a page command waits for on the program's main loop while later starts connect to the
// single-instance socket and stall: ten that send nothing and one that sends a byte a second, each
// connecting again as soon as it is dropped. A GLib main loop stands in for the program's, the
// running instance posts its hand-offs onto it as the program does, and each iteration times one
// task posted from another thread until it has run there (a command's call and its answer each take
// one such turn). Beside it the same with no peers. Goal: a page command answered in under 50 ms
// with the peers, so each turn well under 25 ms; a real later start handed over meanwhile.
#include "support/temp_dir.h"
#include "webview/single_instance.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace velko;
using Clock = std::chrono::steady_clock;

int connect_peer(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Keeps `silent` silent peers and one trickling peer connected until stopped.
void stall(const std::filesystem::path& path, int silent, const std::atomic<bool>& stop) {
    std::vector<pollfd> peers(silent + 1, pollfd{-1, POLLIN, 0});
    for (unsigned tick = 1; !stop; ++tick) {
        for (pollfd& peer : peers) {
            if (peer.fd < 0) peer.fd = connect_peer(path);
            peer.revents = 0;
        }
        ::poll(peers.data(), peers.size(), 100);
        for (size_t i = 0; i < peers.size(); ++i) {
            pollfd& peer = peers[i];
            if (peer.fd < 0) continue;
            char byte;
            bool dropped = peer.revents && ::recv(peer.fd, &byte, 1, MSG_DONTWAIT) <= 0;
            if (!dropped && i == peers.size() - 1 && tick % 10 == 0)
                dropped = ::send(peer.fd, "x", 1, MSG_NOSIGNAL) != 1;
            if (dropped) {
                ::close(peer.fd);
                peer.fd = -1;
            }
        }
    }
    for (const pollfd& peer : peers)
        if (peer.fd >= 0) ::close(peer.fd);
}

void MainLoopTurnBesideStalledPeers(benchmark::State& state) {
    const int silent = static_cast<int>(state.range(0));
    testing::TempDir temp;
    const webview::InstancePlace place{temp.path(), "com.example.bench"};
    auto acquired = webview::single_instance_acquire(place, {{"/bench"}, "/"});
    if (!acquired || !acquired->primary) return state.SkipWithError(acquired ? "no instance" : acquired.message().c_str());
    GMainContext* context = g_main_context_default();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::atomic<int> handed_over{0};
    acquired->primary->serve([&handed_over](webview::Handoff) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT, [](gpointer data) { return ++*static_cast<std::atomic<int>*>(data), G_SOURCE_REMOVE; },
            &handed_over, nullptr);
    });
    std::thread main_loop([loop] { g_main_loop_run(loop); });
    std::atomic<bool> stop{false};
    std::thread peers;
    if (silent > 0) {
        peers = std::thread([&] { stall(acquired->primary->socket_path(), silent, stop); });
        std::this_thread::sleep_for(std::chrono::seconds(1));  // connected, and some dropped and back
    }
    // A real later start among them.
    std::atomic<bool> later_handed_over{false};
    std::thread later([&] {
        auto outcome = webview::single_instance_acquire(place, {{"/bench"}, "/"});
        later_handed_over = outcome.ok() && outcome->handed_over;
    });

    std::vector<double> turns_ms;
    for (auto _ : state) {
        std::promise<void> ran;
        const auto start = Clock::now();
        g_main_context_invoke(
            context, [](gpointer data) { return static_cast<std::promise<void>*>(data)->set_value(), G_SOURCE_REMOVE; },
            &ran);
        ran.get_future().wait();
        turns_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    later.join();
    stop = true;
    if (peers.joinable()) peers.join();
    g_main_loop_quit(loop);
    main_loop.join();
    g_main_loop_unref(loop);

    std::sort(turns_ms.begin(), turns_ms.end());
    state.counters["turn_median_ms"] = turns_ms[turns_ms.size() / 2];
    state.counters["turn_p99_ms"] = turns_ms[turns_ms.size() * 99 / 100];
    state.counters["turn_max_ms"] = turns_ms.back();
    state.counters["later_start_handed_over"] = later_handed_over && handed_over == 1;
}

}  // namespace

BENCHMARK(MainLoopTurnBesideStalledPeers)->Arg(0)->Arg(10)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
