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
        // The section counts every period that ended, the one whose tick still waits included,
        // and takes that tick back: once the mask goes, a more urgent interrupt waiting too runs
        // first, and a period that ends meanwhile would pend its tick on top of the waiting one,
        // which is lost. Stepping the tick takes time of its own, still masked, so the clock is
        // read again until it says nothing more is owed; a period that ends after the last read
        // pends a tick of its own, delivered as usual.
        for (;;) {
            SCB->ICSR = SCB_ICSR_PENDSTCLR;
            TickClock clock = tick_clock_read();
            if (clock.pending)
                continue; // a period ended between the two: it is counted from the clock
            // The 32-bit difference holds: a masked stretch stays far below the counter's wrap.
            uint64_t passed =
                (uint64_t)info.start_phase + (uint32_t)(clock.cycles - info.start_cycles);
            uint64_t owed = passed / period + (info.tick_pending ? 1 : 0);
            if (owed <= stepped)
                break;
            rtos_tick_step((RtosTick)(owed - stepped));
            stepped = owed;
        }
    }
    __kova_critical_exit(info.critical);
}
