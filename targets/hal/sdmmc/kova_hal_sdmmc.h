#pragma once
// SD/MMC interface (SDMMC1) of the board.

#ifdef __cplusplus
extern "C" {
#endif

// Thread context (board bring-up on "Init"). Clocks SDMMC1 and logs "Init OK" under
// "KovaHalSDMMC". Cards are brought up later, by the storage service.
void kova_hal_sdmmc_init(void);

#ifdef __cplusplus
}
#endif
