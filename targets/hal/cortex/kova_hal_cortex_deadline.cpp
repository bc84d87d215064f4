// Time limits on the cycle counter.
#include <hal/cortex/kova_hal_cortex.h>
#include <hal/cortex/kova_hal_cortex_deadline.h>

#include "core.h"

void kova_hal_cortex_deadline_start(KovaHalCortexDeadline* deadline, uint64_t timeout_us) {
    deadline->last = DWT->CYCCNT;
    deadline->elapsed = 0;
    deadline->limit = timeout_us >= KOVA_HAL_CORTEX_DEADLINE_NEVER / KOVA_HAL_CORTEX_CYCLES_PER_US
                          ? KOVA_HAL_CORTEX_DEADLINE_NEVER
                          : timeout_us * KOVA_HAL_CORTEX_CYCLES_PER_US;
}

bool kova_hal_cortex_deadline_expired(KovaHalCortexDeadline* deadline) {
    if (deadline->limit == KOVA_HAL_CORTEX_DEADLINE_NEVER)
        return false;
    uint32_t now = DWT->CYCCNT;
    // One difference never spans a whole wrap, because the caller polls often.
    deadline->elapsed += (uint32_t)(now - deadline->last);
    deadline->last = now;
    return deadline->elapsed >= deadline->limit;
}
