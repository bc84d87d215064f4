// On the device the internal DMA takes the 32-bit bus address of the buffer.
#include "../../src/sdmmc_port.h"

#include <stdint.h>

void sdmmc_port_idma_base(SDMMC_Type* sdmmc, void* buffer) {
    sdmmc->IDMABASER = (uint32_t)(uintptr_t)buffer;
}
