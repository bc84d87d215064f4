// SD/MMC interface. The card layer arrives with the storage service.
#include <hal/sdmmc/kova_hal_sdmmc.h>

#include <kova/core/log.h>

#include "rcc.h"

#define TAG "KovaHalSDMMC"

void kova_hal_sdmmc_init(void) {
    RCC->AHB2ENR1 |= RCC_AHB2ENR1_SDMMC1EN;
    KOVA_LOG_I(TAG, "Init OK");
}
