// Time limits of the port driver on the processor's cycle counter: usable before the kernel
// runs, in interrupt handlers and in the crash path.
#include "kova_hal_serial_internal.h"

#include <hal/cortex/kova_hal_cortex.h>
#include <kova/core/base.h>

#include "core.h"

void kova_hal_serial_timer_start(KovaHalSerialTimer* timer, uint32_t timeout_ms) {
    timer->forever = timeout_ms == KovaWaitForever;
    timer->last = DWT->CYCCNT;
    timer->elapsed = 0;
    timer->limit = (uint64_t)timeout_ms * 1000u * KOVA_HAL_CORTEX_CYCLES_PER_US;
}

bool kova_hal_serial_timer_expired(KovaHalSerialTimer* timer) {
    if (timer->forever)
        return false;
    uint32_t now = DWT->CYCCNT;
    // Read at every poll, so that one difference never spans a whole wrap of the counter.
    timer->elapsed += (uint32_t)(now - timer->last);
    timer->last = now;
    return timer->elapsed >= timer->limit;
}
