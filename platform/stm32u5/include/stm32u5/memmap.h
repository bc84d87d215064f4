#pragma once
// Memory regions of the STM32U5 that board support addresses as memory (not as registers).

#include <stdint.h>

#include "memmap_port.h"

#define BKPSRAM_SIZE 2048u

// MEMMAP_DMA_ADDRESS(pointer): the 32-bit address a DMA channel is given for a buffer in RAM
// (memmap_port.h).
