// Critical sections that keep the kernel's tick true while they mask it for many ticks.
#include <kova/core/critical.h>

#include <rtos.h>

#include "core.h"

namespace {

struct TickClock {
    uint32_t cycles; // the cycle counter
    uint32_t phase;  // cycles of the current tick period gone
    bool pending;    // a tick interrupt waits to be taken
};

// The three registers read as one moment: a tick period that ends between the reads makes the
// tick timer's count jump up (reload), and then they are read again.
TickClock tick_clock_read() {
    for (;;) {
        uint32_t value = SysTick->VAL;
        TickClock clock;
        clock.pending = (SCB->ICSR & SCB_ICSR_PENDSTSET) != 0;
        clock.cycles = DWT->CYCCNT;
        if (SysTick->VAL > value)
            continue;
        clock.phase = SysTick->LOAD - value;
        return clock;
    }
}

} // namespace

__KovaCriticalTimedInfo __kova_critical_timed_enter(void) {
    __KovaCriticalTimedInfo info = {};
    info.critical = __kova_critical_enter();
    if (info.critical.kernel_running) {
        TickClock clock = tick_clock_read();
        info.start_cycles = clock.cycles;
        info.start_phase = clock.phase;
        info.tick_pending = clock.pending;
    }
    return info;
}

void __kova_critical_timed_exit(__KovaCriticalTimedInfo info) {
    if (info.critical.kernel_running) {
        uint64_t period = (uint64_t)SysTick->LOAD + 1;
        uint64_t stepped = 0;
        // Stepping the tick takes time of its own, still masked: a period that ends meanwhile,
        // with a tick already pending, would be lost, so the clock is read again until it says
        // nothing more is owed.
        for (;;) {
            TickClock clock = tick_clock_read();
            // The 32-bit difference holds: a masked stretch stays far below the counter's wrap.
            uint64_t passed =
                (uint64_t)info.start_phase + (uint32_t)(clock.cycles - info.start_cycles);
            uint64_t owed = passed / period + (info.tick_pending ? 1 : 0);
            // The tick interrupt still pending delivers one of them once the mask goes.
            uint64_t coming = clock.pending ? 1 : 0;
            if (owed <= coming + stepped)
                break;
            rtos_tick_step((RtosTick)(owed - coming - stepped));
            stepped = owed - coming;
        }
    }
    __kova_critical_exit(info.critical);
}
