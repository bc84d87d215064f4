// The option-byte correction made at start-up: the pull-up on PA15 is switched off.
#include <hal/flash/kova_hal_flash.h>

#include "flash_internal.h"

#include <kova/core/check.h>
#include <kova/core/critical.h>

#include "flash.h"

#define FLASH_OPTION_TIMEOUT_US 1000000u

void kova_hal_flash_init(void) {
    if (!(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN))
        return;

    KOVA_CRITICAL_ENTER();
    flash_wait(flash_status_idle, FLASH_OPTION_TIMEOUT_US, "BSY timeout");
    kova_hal_flash_unlock();
    kova_hal_flash_ob_unlock();
    FLASH->OPTR &= ~FLASH_OPTR_PA15_PUPEN;
    FLASH->NSCR |= FLASH_NSCR_OPTSTRT;
    flash_wait(flash_status_idle, FLASH_OPTION_TIMEOUT_US, "BSY timeout: programming option bytes");
    kova_check(!(FLASH->NSSR & (FLASH_NSSR_OPTWERR | FLASH_NSSR_PGSERR)));
    // Loading the option bytes resets the device: what follows only runs if it did not.
    FLASH->NSCR |= FLASH_NSCR_OBL_LAUNCH;
    kova_hal_flash_lock();
    KOVA_CRITICAL_EXIT();
    kova_check(!(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN));
}
