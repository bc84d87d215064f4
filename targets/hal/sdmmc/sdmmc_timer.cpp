// Time-outs of the card driver, on the processor's cycle counter: they work before the kernel
// runs and inside interrupt handlers, and in the simulation every read of the counter lets time
// pass, so a wait on the card always ends.
#include "sdmmc_internal.h"

#include <hal/cortex/kova_hal_cortex.h>

#include "core.h"

void sdmmc_timer_start(SdmmcTimer* timer, uint64_t timeout_us) {
    timer->last = DWT->CYCCNT;
    timer->elapsed = 0;
    timer->limit = timeout_us * KOVA_HAL_CORTEX_CYCLES_PER_US;
}

bool sdmmc_timer_expired(SdmmcTimer* timer) {
    uint32_t now = DWT->CYCCNT;
    // Read often (every poll of a wait), so one difference never spans a whole wrap.
    timer->elapsed += (uint32_t)(now - timer->last);
    timer->last = now;
    return timer->elapsed >= timer->limit;
}
