#pragma once
#define BKPSRAM_BASE 0x40036400u
// A buffer's address as a DMA channel is given it.
#define MEMMAP_DMA_ADDRESS(pointer) ((uint32_t)(uintptr_t)(pointer))
