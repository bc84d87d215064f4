// How fast the simulated board runs the paths a whole update spends its time on (printed, never
// judged): serial transmission at the coprocessor's top speed, an idle device waiting for a
// time-out, and how much host CPU the board burns against wall time.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/resource.h>

#include <hal/kova_hal.h>
#include <hal/serial/kova_hal_serial.h>
#include <kova/core/thread.h>
#include <models/usart_board.h>

#include "board_figure.h"
#include "firmware_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFastBaud = 921600;
constexpr size_t kUploadBytes = 1700 * 1000; // about the radio image of an update

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

KovaHalSerialHandle g_port;

// The bytes leave by polled transmission, as the Kermit sender's packets do.
void upload() {
    kova_hal_init_early();
    g_port = KovaHalSerialHandle{KovaHalSerialIdUsart2, true};
    kova_hal_serial_init(&g_port, kFastBaud);
    static uint8_t chunk[1024];
    for (size_t i = 0; i < sizeof(chunk); i++)
        chunk[i] = (uint8_t)(i * 7);
    for (size_t sent = 0; sent < kUploadBytes; sent += sizeof(chunk))
        kova_hal_serial_tx(&g_port, chunk, sizeof(chunk), KovaWaitForever);
}

void serial_upload() {
    test::Board board;
    uint64_t received = 0;
    auto peer = std::make_shared<sim::SerialPeer>(board.machine(), sim::LineSettings{kFastBaud});
    peer->set_on_receive([&received](const sim::LineChar&) { received++; });
    sim::usart(board.machine(), sim::UsartPort::Usart2).connect(peer);
    auto t0 = Clock::now();
    board.run(upload, 3600 * 1000);
    board.run_more(50);
    double wall = seconds_since(t0);
    double virtual_s = board.machine().cycles() / double(sim::kCpuHz);
    std::printf(
        "USART2 at %u baud, %llu bytes by polled transmission: %.3f s virtual in %.3f s wall: "
        "%.2f MB of wire per wall s, %.1fx the device\n",
        kFastBaud,
        (unsigned long long)received,
        virtual_s,
        wall,
        received / wall / 1e6,
        virtual_s / wall);
}

void idle_device() {
    // One task asleep for ten minutes, the kernel's tick running.
    bench::Figure f = bench::measure([] { kova_delay_ms(600000); });
    std::printf(
        "idle device, one task asleep 600 s: %.1f s virtual in %.4f s wall: %.0fx real time\n",
        f.virtual_s,
        f.wall_s,
        f.virtual_s / f.wall_s);
}

} // namespace

int main() {
    auto t0 = Clock::now();
    serial_upload();
    idle_device();
    std::printf(
        "whole run: %.2f s CPU (user + system) in %.2f s wall\n", cpu_seconds(), seconds_since(t0));
    return 0;
}
