#pragma once
// Simulated board: the flash contents are a buffer of the machine, laid out as the device maps
// them from 0x08000000, read as memory. Programming stores go over the bus to the flash model,
// which checks them as the controller would and writes the buffer.
#include <stdint.h>

#include "reg_port.h"

#ifdef __cplusplus
extern "C" {
#endif
extern uint8_t kova_sim_flash[4096u * 1024u];
#ifdef __cplusplus
}
#endif

#define FLASH_MEMORY_BASE ((uintptr_t)kova_sim_flash)

// One 64-bit store to a flash address, as the core issues it: the low word first.
static inline void flash_memory_write64(uint32_t address, uint64_t value) {
    kova_sim_bus_write(address, 4, (uint32_t)value);
    kova_sim_bus_write(address + 4u, 4, (uint32_t)(value >> 32));
}
