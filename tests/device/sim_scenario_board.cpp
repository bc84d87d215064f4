// The kernel scenario's board on the simulated STM32U5: the timer is a timed event of the
// machine raising LPTIM1's interrupt line, served through the board's interrupt registry. The
// register-level steps have no meaning here (firmware registers are the host's), so they run as
// plain code: their lines come out the same, and only the emulated core can fail them.
#include "scenario/scenario_board.h"

#include <hal/kova_hal_interrupt.h>
#include <kova/core/check.h>
#include <kova/core/thread.h>

#include <array>

#include "irqn.h"
#include "machine.h"
#include "reg_port.h"

namespace {
uint64_t g_timer_event = 0;
uint64_t g_timer_period = 0;

void timer_fire() {
    sim::Machine* machine = sim::Machine::current();
    machine->irq_set_pending(IRQN_LPTIM1);
    g_timer_event = machine->schedule(g_timer_period, timer_fire);
}
} // namespace

extern "C" {

void scenario_board_timer_start(uint32_t period_ms, void (*isr)(void*), void* context) {
    kova_hal_interrupt_set_isr(KovaHalInterruptIdLPTIM1, isr, context);
    g_timer_period = period_ms * sim::kCyclesPerTick;
    g_timer_event = sim::Machine::current()->schedule(g_timer_period, timer_fire);
}

void scenario_board_timer_stop(void) {
    sim::Machine::current()->cancel(g_timer_event);
    kova_hal_interrupt_set_isr(KovaHalInterruptIdLPTIM1, NULL, NULL);
}

static const KovaHalInterruptId scenario_soft_id[] = {
    KovaHalInterruptIdLPTIM2, KovaHalInterruptIdLPTIM3};
static const uint32_t scenario_soft_irqn[] = {IRQN_LPTIM2, IRQN_LPTIM3};
// Level 4 and level 10.
static const KovaHalInterruptPriority scenario_soft_priority[] = {
    KovaHalInterruptPriorityKamiSama, KovaHalInterruptPriorityNormal};

void scenario_board_irq_attach(ScenarioIrq line, void (*isr)(void*), void* context) {
    kova_hal_interrupt_set_isr_ex(
        scenario_soft_id[line], scenario_soft_priority[line], isr, context);
}

void scenario_board_irq_detach(ScenarioIrq line) {
    kova_hal_interrupt_set_isr(scenario_soft_id[line], NULL, NULL);
}

void scenario_board_irq_raise(ScenarioIrq line) {
    sim::Machine::current()->irq_set_pending(scenario_soft_irqn[line]);
    // A poll of the cycle counter is where the simulated CPU takes interrupts.
    kova_sim_bus_read(0xE0001004, 4);
}

uint32_t scenario_board_fpu_hold(volatile uint32_t* release, uint32_t seed) {
    std::array<float, 32> held;
    for (size_t i = 0; i < held.size(); i++)
        held[i] = (float)(seed + i);
    // A busy loop would never let the simulated CPU switch; a tick's sleep lets others run.
    while (!*release)
        kova_delay_tick(1);
    uint32_t changed = 0;
    for (size_t i = 0; i < held.size(); i++)
        changed += held[i] != (float)(seed + i);
    return changed;
}

void scenario_board_fpu_scramble(uint32_t seed, void (*during)(void*), void* context) {
    during(context);
}

void scenario_board_crash_with_registers(void) {
    kova_check(false);
    __builtin_unreachable();
}
}
