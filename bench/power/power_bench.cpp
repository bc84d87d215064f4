// Figures of the power service on the simulated board (nothing passes or fails on them):
// - from attach (at power-up, and plugged in later on CC2) to the source's PS_RDY for 5 V and
//   9 V, with the steps the protocol bounds: the sink's Request after Source_Capabilities
//   (tSenderResponse, 24-30 ms at the source) and the time a sink may wait for capabilities
//   after attach (tTypeCSinkWaitCap, 310-620 ms);
// - the virtual CPU time of one periodic update (charger status, fault and measurements over
//   I2C at 400 kHz, the filter, the curves), as a share of its one-second period.
#include <cstdio>
#include <string>

#include "firmware_harness.h"
#include "hal/kova_hal.h"
#include "services/power/power_service/power_i.h"

namespace {

double ms(uint64_t cycles) {
    return cycles / (double)sim::kCyclesPerTick;
}

// Cycle of the first source event whose text starts with `what` at or after `from`.
uint64_t when(const sim::UsbcSource& source, const std::string& what, uint64_t from = 0) {
    for (const auto& e : source.events()) {
        if (e.cycle >= from && e.what.compare(0, what.size(), what) == 0)
            return e.cycle;
    }
    return 0;
}

void report(const char* title, const sim::UsbcSource& source, uint64_t attach) {
    uint64_t request1 = when(source, "rx Request", attach);
    uint64_t caps_ack = 0;
    for (const auto& e : source.events()) {
        if (e.cycle <= request1 && e.what == "rx GoodCRC for Source_Capabilities")
            caps_ack = e.cycle;
    }
    uint64_t ps_rdy1 = when(source, "rx GoodCRC for PS_RDY", attach);
    uint64_t request2 = when(source, "rx Request", ps_rdy1 + 1);
    uint64_t ps_rdy2 = when(source, "rx GoodCRC for PS_RDY", ps_rdy1 + 1);
    std::printf("%s\n", title);
    std::printf("  attach -> Source_Capabilities acknowledged  %8.3f ms\n", ms(caps_ack - attach));
    std::printf("  capabilities -> Request (limit 30 ms)      %8.3f ms\n", ms(request1 - caps_ack));
    std::printf("  attach -> PS_RDY 5 V                       %8.3f ms\n", ms(ps_rdy1 - attach));
    std::printf("  PS_RDY 5 V -> Request 9 V                  %8.3f ms\n", ms(request2 - ps_rdy1));
    std::printf("  attach -> PS_RDY 9 V                       %8.3f ms\n", ms(ps_rdy2 - attach));
    std::printf("  source errors: %zu\n", source.errors().size());
}

void attach_timing() {
    {
        test::Board board;
        board.boot_main(5000);
        report(
            "Plugged in at power-up (USB PD starts with the first charging update):",
            *board.power()->source,
            0);
        uint64_t hrst = when(*board.power()->source, "hard reset received");
        std::printf(
            "  sink start (its Hard Reset) at %.3f ms; Hard Reset -> PS_RDY 5 V %.3f ms\n",
            ms(hrst),
            ms(when(*board.power()->source, "rx GoodCRC for PS_RDY") - hrst));
    }
    {
        test::Board board;
        sim::PowerBoardOptions o;
        o.source_line = 0;
        board.attach_power(o);
        board.boot_main(3000);
        // Started on battery alone, USB PD is not running yet: plug in, let it start, then
        // unplug and plug in again on CC2, the case the CC poll timer serves.
        board.power()->source->attach(1);
        board.run_more(4000);
        board.power()->source->detach();
        board.run_more(2000);
        uint64_t attach = board.machine().cycles();
        board.power()->source->attach(2);
        board.run_more(3000);
        report("Plugged in on CC2 while the sink runs:", *board.power()->source, attach);
    }
}

uint64_t g_update_cycles;
constexpr int kUpdates = 100;

void update_share() {
    test::Board board;
    sim::PowerBoard& power = board.attach_power({});
    (void)power;
    board.run([] {
        kova_hal_init_early();
        static Power p;
        p = {};
        p.event_pubsub = kova_pubsub_alloc();
        p.state.pd_initialized = true; // the sink is not part of this figure
        p.input_current_limit = 500;
        p.charger_current_limit = 1500;
        uint64_t start = sim::Machine::current()->cycles();
        for (int i = 0; i < kUpdates; i++)
            power_update_info(&p);
        g_update_cycles = sim::Machine::current()->cycles() - start;
    });
    double per_update = g_update_cycles / (double)kUpdates;
    std::printf(
        "Periodic update: %.0f cycles (%.3f ms) each, %.3f %% of the CPU at one a second\n",
        per_update,
        per_update / sim::kCyclesPerTick,
        100.0 * per_update / (double)sim::kCpuHz);
}

} // namespace

int main() {
    attach_timing();
    update_share();
    return 0;
}
