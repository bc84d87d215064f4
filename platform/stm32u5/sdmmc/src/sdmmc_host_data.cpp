// The data path and the internal DMA.
#include <sdmmc_host.h>

#include "sdmmc_port.h"

void sdmmc_host_arm_data(SDMMC_Type* sdmmc, const SdmmcDataConfig* config) {
    uint32_t block_log2 = 0;
    while ((1u << block_log2) < config->block_size && block_log2 < 14)
        block_log2++;
    sdmmc->DCTRL = 0;
    sdmmc->DTIMER = config->timeout_clocks;
    sdmmc->DLENR = config->length & SDMMC_DLENR_MAX;
    sdmmc->DCTRL = (block_log2 << SDMMC_DCTRL_DBLOCKSIZE_SHIFT) | SDMMC_DCTRL_DTMODE_BLOCK |
                   (config->to_host ? SDMMC_DCTRL_DTDIR : 0);
}

void sdmmc_host_stop_data(SDMMC_Type* sdmmc) {
    sdmmc->DCTRL = 0;
}

void sdmmc_host_idma_start(SDMMC_Type* sdmmc, void* buffer) {
    sdmmc_port_idma_base(sdmmc, buffer);
    sdmmc->IDMACTRLR = SDMMC_IDMACTRLR_IDMAEN;
}

void sdmmc_host_idma_stop(SDMMC_Type* sdmmc) {
    sdmmc->IDMACTRLR = 0;
}
