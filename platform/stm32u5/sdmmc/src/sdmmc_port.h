#pragma once
// What differs between the device and the simulated board: how the internal DMA learns the
// memory address of a buffer.

#include "sdmmc.h"

// Points the internal DMA at `buffer`.
void sdmmc_port_idma_base(SDMMC_Type* sdmmc, void* buffer);
