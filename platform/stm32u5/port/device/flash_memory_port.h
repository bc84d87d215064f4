#pragma once
// Device: the flash is memory-mapped at its own address; programming is plain stores to it.
#include <stdint.h>

#define FLASH_MEMORY_BASE 0x08000000u

// One 64-bit store (two consecutive words) to a flash address while programming.
static inline void flash_memory_write64(uint32_t address, uint64_t value) {
    *(volatile uint64_t*)(uintptr_t)address = value;
}
