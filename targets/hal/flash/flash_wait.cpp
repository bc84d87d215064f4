// Timed waits on the flash controller, measured on the processor's cycle counter.
#include "flash_internal.h"

#include <hal/cortex/kova_hal_cortex.h>

#include <kova/core/check.h>

#include "core.h"
#include "flash.h"

bool flash_status_idle(uint32_t status) {
    return !(status & FLASH_NSSR_BSY);
}

bool flash_status_drained(uint32_t status) {
    return !(status & FLASH_NSSR_WDW);
}

bool flash_status_busy_or_drained(uint32_t status) {
    return (status & FLASH_NSSR_BSY) || !(status & FLASH_NSSR_WDW);
}

void flash_wait(FlashStatusCondition done, uint32_t timeout_us, const char* message) {
    kova_check(timeout_us <= UINT32_MAX / KOVA_HAL_CORTEX_CYCLES_PER_US);
    uint32_t limit = timeout_us * KOVA_HAL_CORTEX_CYCLES_PER_US;
    uint32_t start = DWT->CYCCNT;
    // The status is read before the clock, so an operation that ends just as the time runs out
    // still counts as done.
    while (!done(FLASH->NSSR)) {
        if ((uint32_t)(DWT->CYCCNT - start) >= limit)
            kova_crash(message);
    }
}
