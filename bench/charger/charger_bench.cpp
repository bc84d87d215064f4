// Figures for the charger on the simulated board (printed, never judged): the once-a-second
// poll of the power service (status, faults and the two measurement reads, each a register
// address write and a read) repeated many times, its virtual time on the bus against what the
// wire needs at the SCL rate the firmware sets, and the wall time the simulation spends on it.
#include <chrono>
#include <cstdio>
#include <memory>

#include <bq25798/bq25798.h>
#include <hal/kova_hal.h>
#include <models/bq25798/bq25798_model.h>
#include <models/i2c_model.h>

#include "firmware_harness.h"

namespace {

constexpr unsigned kPolls = 2000;

void poll(unsigned count) {
    kova_hal_init_early();
    for (unsigned i = 0; i < count; i++) {
        Bq25798ChargerStatus status;
        Bq25798ChargerFault fault;
        Bq25798AdcValues values;
        kova_hal_i2c_acquire(&kova_hal_i2c_handle_1);
        bq25798_get_charger_status(&kova_hal_i2c_handle_1, &status);
        bq25798_get_charger_fault(&kova_hal_i2c_handle_1, &fault);
        bq25798_get_adc_values(&kova_hal_i2c_handle_1, &values);
        kova_hal_i2c_release(&kova_hal_i2c_handle_1);
    }
}

} // namespace

int main() {
    test::Board board;
    std::shared_ptr<sim::I2c> i2c = sim::attach_i2c1(board.machine());
    std::shared_ptr<sim::Bq25798> charger = sim::attach_bq25798(board.machine(), *i2c);

    auto t0 = std::chrono::steady_clock::now();
    board.run([] { poll(kPolls); }, 24ull * 3600 * 1000);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double virtual_s = board.machine().cycles() / double(sim::kCpuHz);

    // Four register reads a poll: each a start, the address and the register byte, a stop, then
    // a start, the address, the data bytes and a stop (5 + 2 + 6 + 8 data bytes in all).
    const sim::I2cStats& stats = i2c->stats();
    double periods_per_poll = 4 * (1 + 2 * 9 + 1) + 4 * (1 + 9 + 1) + (5 + 2 + 6 + 8) * 9;
    double wire_s = kPolls * periods_per_poll / i2c->scl_hz();
    std::printf(
        "charger polls: %u at %.0f Hz SCL (%llu starts, %llu bytes read)\n",
        kPolls,
        i2c->scl_hz(),
        (unsigned long long)stats.starts,
        (unsigned long long)stats.bytes_read);
    std::printf(
        "virtual time: %.3f s, %.1f us a poll; the wire needs %.1f us (%.0f%%)\n",
        virtual_s,
        1e6 * virtual_s / kPolls,
        1e6 * wire_s / kPolls,
        100.0 * wire_s / virtual_s);
    std::printf(
        "wall time: %.3f s, %.1f us a poll, %.1fx the device's speed\n",
        wall,
        1e6 * wall / kPolls,
        virtual_s / wall);
    return 0;
}
