// Lock and unlock of the flash control register and of the option bytes.
#include <hal/flash/kova_hal_flash.h>

#include <kova/core/check.h>

#include "flash.h"

void kova_hal_flash_unlock(void) {
    kova_check(FLASH->NSCR & FLASH_NSCR_LOCK);
    FLASH->NSKEYR = FLASH_KEY1;
    FLASH->NSKEYR = FLASH_KEY2;
    kova_check(!(FLASH->NSCR & FLASH_NSCR_LOCK));
}

void kova_hal_flash_lock(void) {
    FLASH->NSCR |= FLASH_NSCR_LOCK;
    kova_check(FLASH->NSCR & FLASH_NSCR_LOCK);
}

void kova_hal_flash_ob_unlock(void) {
    kova_check(!(FLASH->NSCR & FLASH_NSCR_LOCK));
    kova_check(FLASH->NSCR & FLASH_NSCR_OPTLOCK);
    FLASH->OPTKEYR = FLASH_OPTKEY1;
    FLASH->OPTKEYR = FLASH_OPTKEY2;
    kova_check(!(FLASH->NSCR & FLASH_NSCR_OPTLOCK));
}
