// Time limits on the cycle counter.
#include <hal/cortex/kova_hal_cortex.h>
#include <hal/cortex/kova_hal_cortex_deadline.h>

#include "core.h"
#include "cortex.h"

void kova_hal_cortex_deadline_start(KovaHalCortexDeadline* deadline, uint64_t timeout_us) {
    deadline->last = DWT->CYCCNT;
    deadline->elapsed = 0;
    deadline->limit = timeout_us >= KOVA_HAL_CORTEX_DEADLINE_NEVER / KOVA_HAL_CORTEX_CYCLES_PER_US
                          ? KOVA_HAL_CORTEX_DEADLINE_NEVER
                          : timeout_us * KOVA_HAL_CORTEX_CYCLES_PER_US;
}

bool kova_hal_cortex_deadline_expired(KovaHalCortexDeadline* deadline) {
    if (deadline->limit == KOVA_HAL_CORTEX_DEADLINE_NEVER) {
        cortex_deadline_polled(KOVA_HAL_CORTEX_DEADLINE_NEVER);
        return false;
    }
    uint32_t now = DWT->CYCCNT;
    // One difference never spans a whole wrap, because the caller polls often.
    deadline->elapsed += (uint32_t)(now - deadline->last);
    deadline->last = now;
    bool expired = deadline->elapsed >= deadline->limit;
    // In the simulation this lets a loop that waits on unchanged hardware skip to its next
    // event, but never past the limit counted here.
    cortex_deadline_polled(expired ? 0 : deadline->limit - deadline->elapsed);
    return expired;
}
