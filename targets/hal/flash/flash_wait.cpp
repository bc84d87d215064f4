// Timed waits on the flash controller, measured on the processor's cycle counter.
#include "flash_internal.h"

#include <hal/cortex/kova_hal_cortex_deadline.h>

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
    KovaHalCortexDeadline deadline;
    kova_hal_cortex_deadline_start(&deadline, timeout_us);
    // The status is read before the clock, so an operation that ends just as the time runs out
    // still counts as done.
    while (!done(FLASH->NSSR)) {
        if (kova_hal_cortex_deadline_expired(&deadline))
            kova_crash(message);
    }
}
