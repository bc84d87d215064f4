// Flash geometry under the fuzzers: a 4 MiB flash of 8 KiB pages from 0x08000000, as on the board.
// Erasing and programming are not there: a fuzzer of code that writes the flash does not link.
#include <hal/flash/kova_hal_flash.h>

namespace {
constexpr uint32_t base = 0x08000000u;
constexpr uint32_t size = 4u << 20;
constexpr uint32_t page_size = 8192u;
} // namespace

uint32_t kova_hal_flash_get_page_size(void) {
    return page_size;
}

uint32_t kova_hal_flash_get_base(void) {
    return base;
}

uint32_t kova_hal_flash_get_free_end_address(void) {
    return base + size;
}

int16_t kova_hal_flash_get_page_number(uint32_t address) {
    if (address < base || address - base >= size)
        return -1;
    return (int16_t)((address - base) / page_size);
}
