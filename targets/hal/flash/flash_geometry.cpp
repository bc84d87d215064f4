// Flash geometry from the factory size value, and page numbering.
#include <hal/flash/kova_hal_flash.h>

#include "flash_internal.h"

#include <kova/core/check.h>

#include "flash.h"

#define FLASH_SIZE_UNPROGRAMMED 0xFFFFu
#define FLASH_SIZE_DEFAULT_KB 4096u
#define FLASH_BANK_COUNT 2u
#define FLASH_PAGE_KB (FLASH_PAGE_SIZE / 1024u)

uint32_t flash_size_kb(void) {
    uint32_t value = FLASH_SIZE_DATA->FLASHSIZE & FLASHSIZE_KB_MASK;
    if (value == FLASH_SIZE_UNPROGRAMMED || value == 0u)
        return FLASH_SIZE_DEFAULT_KB;
    return value;
}

uint32_t flash_pages_per_bank(void) {
    return flash_size_kb() / (FLASH_BANK_COUNT * FLASH_PAGE_KB);
}

uint32_t flash_total_pages(void) {
    return flash_size_kb() / FLASH_PAGE_KB;
}

uint32_t kova_hal_flash_get_page_size(void) {
    return FLASH_PAGE_SIZE;
}

uint32_t kova_hal_flash_get_base(void) {
    return FLASH_MAIN_BASE;
}

uint32_t kova_hal_flash_get_free_end_address(void) {
    return FLASH_MAIN_BASE + flash_pages_per_bank() * FLASH_BANK_COUNT * FLASH_PAGE_SIZE;
}

int16_t kova_hal_flash_get_page_number(uint32_t address) {
    uint32_t size = flash_size_kb() * 1024u;
    if (address < FLASH_MAIN_BASE || address - FLASH_MAIN_BASE >= size)
        return -1;
    return (int16_t)((address - FLASH_MAIN_BASE) / FLASH_PAGE_SIZE);
}

const uint8_t* kova_hal_flash_get_memory(uint32_t address, size_t size) {
    uint32_t end = kova_hal_flash_get_free_end_address();
    // The readable window is never larger than the flash the address space provides for.
    if (end > FLASH_MAIN_BASE + FLASH_MAIN_SIZE_MAX)
        end = FLASH_MAIN_BASE + FLASH_MAIN_SIZE_MAX;
    kova_check(address >= FLASH_MAIN_BASE && address <= end && size <= end - address);
    return (const uint8_t*)(FLASH_MEMORY_BASE + (address - FLASH_MAIN_BASE));
}
