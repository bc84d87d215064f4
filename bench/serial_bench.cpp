// Figures for the log port on the simulated board (printed, never judged): how many bytes per
// virtual second leave USART6 while the log streams, against the 230400 baud the port is set
// to, and the wall time it takes to print 1 MB of log through the simulation.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <hal/kova_hal.h>
#include <hal/serial/kova_hal_serial_control.h>
#include <kova/core/log.h>
#include <models/usart_board.h>

#include "firmware_harness.h"

namespace {

constexpr uint32_t kLogBaud = 230400;
constexpr size_t kTotalBytes = 1u << 20;
constexpr size_t kPayload = 100;

struct Wire {
    uint64_t chars = 0;
    uint64_t errors = 0;
    uint64_t first_cycle = 0;
    uint64_t last_cycle = 0;
};

void print_log(size_t lines) {
    kova_hal_init_early();
    kova_hal_serial_control_init();
    kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, kLogBaud);
    const std::string payload(kPayload, 'x');
    for (size_t i = 0; i < lines; i++)
        KOVA_LOG_I("Bench", "%s", payload.c_str());
}

} // namespace

int main() {
    test::Board board;
    // The terminal counts what arrives instead of keeping it.
    Wire wire;
    auto terminal = std::make_shared<sim::SerialPeer>(board.machine(), sim::LineSettings{kLogBaud});
    terminal->set_on_receive([&wire](const sim::LineChar& c) {
        if (wire.chars == 0)
            wire.first_cycle = c.cycle;
        wire.last_cycle = c.cycle;
        wire.chars++;
        wire.errors += c.framing_error || c.noise;
    });
    sim::usart(board.machine(), sim::UsartPort::Usart6).connect(terminal);

    // A line is the payload, its prefix ("<tick> <colour>[I][Bench] <reset>") and CR LF.
    static size_t lines;
    lines = kTotalBytes / (kPayload + 30);
    auto t0 = std::chrono::steady_clock::now();
    board.run([] { print_log(lines); }, 24ull * 3600 * 1000);
    board.run_more(100);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    double seconds = (double)(wire.last_cycle - wire.first_cycle) / (double)sim::kCpuHz;
    double bytes_per_s = (double)(wire.chars - 1) / seconds;
    double ideal = kLogBaud / 10.0; // 8N1: ten bits a byte
    std::printf(
        "log port: %llu bytes in %.3f virtual s, %llu with errors\n",
        (unsigned long long)wire.chars,
        seconds,
        (unsigned long long)wire.errors);
    std::printf(
        "  %.1f bytes per virtual second; 230400 baud carries %.1f (%+.3f %%)\n",
        bytes_per_s,
        ideal,
        100.0 * (bytes_per_s - ideal) / ideal);
    std::printf(
        "  wall time to print %.2f MB: %.2f s (%.2f virtual s per wall s)\n",
        wire.chars / 1048576.0,
        wall,
        seconds / wall);
    return 0;
}
