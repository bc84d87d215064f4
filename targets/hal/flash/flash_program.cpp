// Page programming: 128-byte bursts, then quad-words for the tail.
#include <hal/flash/kova_hal_flash.h>

#include "flash_internal.h"

#include <string.h>

#include <kova/core/check.h>
#include <kova/core/critical.h>

#include "cortex.h"
#include "flash.h"

#define FLASH_WAIT_TIMEOUT_US 1000000u

static uint64_t flash_load64(const uint8_t* bytes) {
    uint64_t value;
    memcpy(&value, bytes, sizeof(value));
    return value;
}

// Stores 16 bytes (one quad-word) or 128 bytes (one burst) as consecutive 64-bit stores.
static void flash_store(uint32_t address, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; i += sizeof(uint64_t))
        flash_memory_write64(address + (uint32_t)i, flash_load64(bytes + i));
    // The flash is normal memory and the status register device memory: the barrier keeps the
    // stores ahead of the status polls that follow.
    cortex_dsb();
}

static void flash_program_burst(uint32_t address, const uint8_t* bytes) {
    flash_wait(flash_status_idle, FLASH_WAIT_TIMEOUT_US, "BSY timeout: Burst pre-op");
    kova_check(!(FLASH->NSSR & FLASH_NSSR_WDW));
    FLASH->NSSR = FLASH_NSSR_ERRORS;
    FLASH->NSCR |= FLASH_NSCR_BWR | FLASH_NSCR_PG;

    flash_store(address, bytes, FLASH_BURST_SIZE);

    flash_wait(flash_status_busy_or_drained, FLASH_WAIT_TIMEOUT_US, "BSY/WDW timeout: Burst write");
    flash_wait(flash_status_idle, FLASH_WAIT_TIMEOUT_US, "BSY clear timeout: Burst write");
    if (FLASH->NSSR & FLASH_NSSR_EOP)
        FLASH->NSSR = FLASH_NSSR_EOP;
    kova_check(
        !(FLASH->NSSR & (FLASH_NSSR_OPERR | FLASH_NSSR_PROGERR | FLASH_NSSR_WRPERR |
                         FLASH_NSSR_PGAERR | FLASH_NSSR_SIZERR | FLASH_NSSR_PGSERR)));
    FLASH->NSCR &= ~(FLASH_NSCR_BWR | FLASH_NSCR_PG);
}

static bool flash_is_page_start(uint32_t address) {
    return kova_hal_flash_get_page_number(address) >= 0 &&
           (address - FLASH_MAIN_BASE) % FLASH_PAGE_SIZE == 0;
}

bool kova_hal_flash_program_quad_word_remainder(
    uint32_t page_start_address, size_t bytes_done, const uint8_t* data, size_t total_length) {
    if (!data || !flash_is_page_start(page_start_address) || total_length > FLASH_PAGE_SIZE ||
        bytes_done > total_length || bytes_done % FLASH_QUAD_WORD_SIZE != 0)
        return false;

    while (bytes_done < total_length) {
        uint8_t quad_word[FLASH_QUAD_WORD_SIZE];
        size_t take = total_length - bytes_done;
        if (take > FLASH_QUAD_WORD_SIZE)
            take = FLASH_QUAD_WORD_SIZE;
        // 0xFF is the erased value: padding leaves the rest of the quad-word as erased.
        memset(quad_word, 0xFF, sizeof(quad_word));
        memcpy(quad_word, data + bytes_done, take);

        flash_wait(flash_status_idle, FLASH_WAIT_TIMEOUT_US, "BSY timeout: QW pre-write");
        if (FLASH->NSSR & FLASH_NSSR_WDW) {
            FLASH->NSSR = FLASH_NSSR_ERRORS | FLASH_NSSR_EOP;
            flash_wait(flash_status_drained, FLASH_WAIT_TIMEOUT_US, "WDW timeout: QW pre-write");
        }

        FLASH->NSSR = FLASH_NSSR_ERRORS | FLASH_NSSR_EOP;
        FLASH->NSCR |= FLASH_NSCR_PG;
        flash_store(page_start_address + (uint32_t)bytes_done, quad_word, sizeof(quad_word));

        flash_wait(flash_status_drained, FLASH_WAIT_TIMEOUT_US, "WDW timeout: QW write");
        flash_wait(flash_status_idle, FLASH_WAIT_TIMEOUT_US, "BSY clear timeout: QW write");
        if (FLASH->NSSR & FLASH_NSSR_EOP)
            FLASH->NSSR = FLASH_NSSR_EOP;
        if (FLASH->NSSR & FLASH_NSSR_ERRORS)
            kova_crash("error: QW write");
        FLASH->NSCR &= ~FLASH_NSCR_PG;
        bytes_done += FLASH_QUAD_WORD_SIZE;
    }
    return true;
}

void kova_hal_flash_program_page(uint8_t page, const uint8_t* data, size_t length) {
    kova_check(page < flash_total_pages());
    kova_check(data != NULL);
    kova_check(length >= 1 && length <= FLASH_PAGE_SIZE);

    kova_hal_flash_erase(page);

    KOVA_CRITICAL_TIMED_ENTER();
    kova_hal_flash_unlock();
    uint32_t start = FLASH_MAIN_BASE + (uint32_t)page * FLASH_PAGE_SIZE;
    size_t done = 0;
    for (size_t burst = 0; burst < length / FLASH_BURST_SIZE; burst++) {
        flash_program_burst(start + (uint32_t)done, data + done);
        done += FLASH_BURST_SIZE;
    }
    FLASH->NSCR &= ~FLASH_NSCR_BWR;
    kova_check(kova_hal_flash_program_quad_word_remainder(start, done, data, length));
    FLASH->NSCR &= ~(FLASH_NSCR_BWR | FLASH_NSCR_PG);
    kova_hal_flash_lock();
    KOVA_CRITICAL_TIMED_EXIT();
}
