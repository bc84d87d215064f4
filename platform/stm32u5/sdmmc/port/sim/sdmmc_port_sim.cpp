#include "sdmmc_port_sim.h"

#include "../../src/sdmmc_port.h"

#include <stdint.h>

void sdmmc_port_idma_base(SDMMC_Type* sdmmc, void* buffer) {
    uint64_t address = (uint64_t)(uintptr_t)buffer;
    kova_sim_bus_write((uintptr_t)sdmmc + SDMMC_SIM_IDMABASE_HIGH, 4, (uint32_t)(address >> 32));
    sdmmc->IDMABASER = (uint32_t)address;
}
