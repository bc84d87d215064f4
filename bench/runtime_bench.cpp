// Figures for the runtime on the simulated board (printed, never judged): how fast virtual time
// runs for typical loads, what a task switch and a heap operation cost in wall time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <kova/core/memmgr.h>
#include <kova/core/message_queue.h>
#include <kova/core/thread.h>

#include "board_figure.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::Figure;
using bench::measure;

constexpr uint32_t kRoundTrips = 20000;
KovaMessageQueue* g_ping;
KovaMessageQueue* g_pong;

int32_t echo_thread(void*) {
    for (uint32_t i = 0; i < kRoundTrips; i++) {
        uint32_t v;
        kova_message_queue_get(g_ping, &v, KovaWaitForever);
        kova_message_queue_put(g_pong, &v, KovaWaitForever);
    }
    return 0;
}

void ping_pong() {
    g_ping = kova_message_queue_alloc(1, sizeof(uint32_t));
    g_pong = kova_message_queue_alloc(1, sizeof(uint32_t));
    KovaThread* echo = kova_thread_alloc_ex("Echo", 2048, echo_thread, nullptr);
    kova_thread_start(echo);
    for (uint32_t i = 0; i < kRoundTrips; i++) {
        uint32_t v = i;
        kova_message_queue_put(g_ping, &v, KovaWaitForever);
        kova_message_queue_get(g_pong, &v, KovaWaitForever);
    }
    kova_thread_join(echo);
    kova_thread_free(echo);
}

constexpr uint32_t kSleepSteps = 20000;

int32_t sleeper_thread(void*) {
    for (uint32_t i = 0; i < kSleepSteps; i++)
        kova_delay_tick(1);
    return 0;
}

void two_sleepers() {
    KovaThread* other = kova_thread_alloc_ex("Sleeper", 2048, sleeper_thread, nullptr);
    kova_thread_start(other);
    sleeper_thread(nullptr);
    kova_thread_join(other);
    kova_thread_free(other);
}

constexpr uint32_t kHeapOps = 200000;
double g_heap_wall;

// The firmware heap itself (this file is host code: its own malloc is the host's).
void heap_mix() {
    std::mt19937 rng(1234);
    std::vector<void*> live(256, nullptr);
    auto t0 = Clock::now();
    for (uint32_t i = 0; i < kHeapOps; i++) {
        size_t slot = rng() % live.size();
        if (live[slot]) {
            vPortFree(live[slot]);
            live[slot] = nullptr;
        } else {
            static const size_t sizes[] = {8, 16, 24, 40, 64, 100, 256, 512, 1024, 4096};
            live[slot] = pvPortMalloc(sizes[rng() % 10]);
        }
    }
    g_heap_wall = std::chrono::duration<double>(Clock::now() - t0).count();
    for (void* p : live)
        vPortFree(p);
}

} // namespace

int main() {
    Figure pp = measure(ping_pong);
    uint64_t switches = 2ull * 2 * kRoundTrips; // two switches per message, two messages per trip
    std::printf(
        "queue ping-pong: %u round trips, %.3f s virtual in %.3f s wall: %.2f virtual s per wall "
        "s\n",
        kRoundTrips,
        pp.virtual_s,
        pp.wall_s,
        pp.virtual_s / pp.wall_s);
    std::printf(
        "task switch: %.2f us wall each (%llu switches)\n",
        pp.wall_s * 1e6 / switches,
        (unsigned long long)switches);

    Figure sl = measure(two_sleepers);
    std::printf(
        "two tasks sleeping 1 ms steps: %.3f s virtual in %.3f s wall: %.1f virtual s per wall s\n",
        sl.virtual_s,
        sl.wall_s,
        sl.virtual_s / sl.wall_s);

    measure(heap_mix);
    std::printf(
        "malloc/free mix (8..4096 bytes, 256 live slots): %.3f us wall per operation\n",
        g_heap_wall * 1e6 / kHeapOps);
    return 0;
}
