// Page erase.
#include <hal/flash/kova_hal_flash.h>

#include "flash_internal.h"

#include <kova/core/check.h>
#include <kova/core/critical.h>

#include "flash.h"

#define FLASH_ERASE_PRE_OP_TIMEOUT_US 1000000u
#define FLASH_ERASE_TIMEOUT_US 3000000u

void kova_hal_flash_erase(uint8_t page) {
    kova_check(page < flash_total_pages());

    // Interrupts stay masked for the milliseconds the erase takes; the timed section gives the
    // kernel the ticks it could not count meanwhile.
    KOVA_CRITICAL_TIMED_ENTER();
    kova_hal_flash_unlock();
    flash_wait(flash_status_idle, FLASH_ERASE_PRE_OP_TIMEOUT_US, "BSY timeout: Erase pre-op");

    // The controller numbers pages within a bank.
    uint32_t pages_per_bank = flash_pages_per_bank();
    uint32_t page_in_bank = page;
    uint32_t bank = 0;
    if (page >= pages_per_bank) {
        bank = FLASH_NSCR_BKER;
        page_in_bank = page - pages_per_bank;
    }
    FLASH->NSCR &= ~(FLASH_NSCR_PNB_MASK | FLASH_NSCR_BKER);
    FLASH->NSCR |= ((page_in_bank << FLASH_NSCR_PNB_SHIFT) & FLASH_NSCR_PNB_MASK) | bank;
    FLASH->NSCR |= FLASH_NSCR_PER;
    FLASH->NSCR |= FLASH_NSCR_STRT;

    flash_wait(flash_status_idle, FLASH_ERASE_TIMEOUT_US, "erase timeout");
    kova_check(!(FLASH->NSSR & (FLASH_NSSR_OPERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGSERR)));

    FLASH->NSCR &= ~FLASH_NSCR_PER;
    kova_hal_flash_lock();
    KOVA_CRITICAL_TIMED_EXIT();
}
