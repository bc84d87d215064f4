// What firmware code calls to reach the simulated CPU: the core intrinsics and register cells.
#include <cstdio>
#include <cstdlib>

#include "bus.h"
#include "cpu.h"

namespace {
// The CPU, checked to be running the calling context (not the driver, between runs). Without a
// machine (isolated unit tests of platform code) firmware runs as thread-mode code with nothing to
// interrupt it.
sim::Cpu* firmware_cpu() {
    sim::Cpu* cpu = sim::Cpu::current();
    if (cpu && cpu->running() != cpu->executing()) {
        std::fprintf(
            stderr, "simulated CPU: firmware called from a context that does not own the CPU\n");
        std::abort();
    }
    return cpu;
}

uint32_t g_primask_without_machine = 0;
constexpr uintptr_t kCycleCounter = 0xE0001004, kSysTickValue = 0xE000E018;
} // namespace

extern "C" {

uint32_t cortex_get_ipsr(void) {
    sim::Cpu* cpu = firmware_cpu();
    return cpu ? cpu->ipsr() : 0;
}

uint32_t cortex_get_primask(void) {
    sim::Cpu* cpu = firmware_cpu();
    return cpu ? cpu->primask() : g_primask_without_machine;
}

void cortex_disable_irq(void) {
    if (sim::Cpu* cpu = firmware_cpu())
        cpu->set_primask(1);
    else
        g_primask_without_machine = 1;
}

void cortex_enable_irq(void) {
    if (sim::Cpu* cpu = firmware_cpu())
        cpu->set_primask(0);
    else
        g_primask_without_machine = 0;
}

uint32_t cortex_get_basepri(void) {
    sim::Cpu* cpu = firmware_cpu();
    return cpu ? cpu->basepri() : 0;
}

void cortex_set_basepri(uint32_t value) {
    if (sim::Cpu* cpu = firmware_cpu())
        cpu->set_basepri(value);
}

void cortex_dsb(void) {
    if (sim::Cpu* cpu = firmware_cpu())
        cpu->consume(1);
}

void cortex_dmb(void) {
    if (sim::Cpu* cpu = firmware_cpu())
        cpu->consume(1);
}

void cortex_isb(void) {
    if (sim::Cpu* cpu = firmware_cpu())
        cpu->consume(1);
}

void cortex_nop(void) {
    if (sim::Cpu* cpu = firmware_cpu())
        cpu->consume(1);
}

void cortex_wfi(void) {
    if (sim::Cpu* cpu = firmware_cpu())
        cpu->wfi();
}

void cortex_deadline_polled(uint64_t remaining_cycles) {
    if (sim::Cpu* cpu = firmware_cpu())
        cpu->poll_deadline(remaining_cycles);
}

void cortex_bkpt(void) {
    // A debugger would stop the CPU here; the simulation stops it for good.
    if (sim::Cpu* cpu = firmware_cpu())
        cpu->halt();
    std::abort();
}

void cortex_start_program(uint32_t msp, uint32_t entry) {
    sim::Cpu* cpu = firmware_cpu();
    if (!cpu) {
        std::fprintf(stderr, "simulated CPU: a branch to another program without a machine\n");
        std::abort();
    }
    cpu->start_program(msp, entry);
}

uint32_t kova_sim_bus_read(uintptr_t address, uint32_t width) {
    sim::Cpu* cpu = firmware_cpu();
    if (!cpu) {
        std::fprintf(
            stderr,
            "simulated CPU: register read at 0x%08lx without a machine\n",
            (unsigned long)address);
        std::abort();
    }
    // Time passes first, so a polling loop sees the hardware change.
    cpu->consume(sim::kBusAccessCycles);
    uint32_t value = cpu->bus().read(address, width);
    // The counters change at every read; what the firmware makes of them, the poll of its time
    // limit tells the CPU.
    if (address != kCycleCounter && address != kSysTickValue)
        cpu->poll_read(address, value);
    return value;
}

void kova_sim_bus_write(uintptr_t address, uint32_t width, uint32_t value) {
    sim::Cpu* cpu = firmware_cpu();
    if (!cpu) {
        std::fprintf(
            stderr,
            "simulated CPU: register write at 0x%08lx without a machine\n",
            (unsigned long)address);
        std::abort();
    }
    cpu->poll_write();
    cpu->catch_up(); // the model sees the write after the work and the events before it
    cpu->bus().write(address, width, value);
    cpu->consume(sim::kBusAccessCycles);
}
}
