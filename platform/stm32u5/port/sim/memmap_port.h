#pragma once
// Simulated board: backup SRAM is a buffer of the machine, kept in a file across boots.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
extern uint8_t kova_sim_bkpsram[2048];
// Host memory is 64-bit: a buffer handed to a DMA channel gets a 32-bit bus address that the
// simulated DMA controller turns back into the host pointer (sim/models/gpdma).
uint32_t kova_sim_dma_address(const volatile void* pointer);
#ifdef __cplusplus
}
#endif
#define MEMMAP_DMA_ADDRESS(pointer) kova_sim_dma_address(pointer)
#define BKPSRAM_BASE ((uintptr_t)kova_sim_bkpsram)
