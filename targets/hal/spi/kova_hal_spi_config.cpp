// SPI bus configurations: the peripherals' clocks, then the buses and their handles.
#include <hal/spi/kova_hal_spi_config.h>

#include <hal/spi/kova_hal_spi.h>

#include <kova/core/log.h>

#include "rcc.h"

#define TAG "KovaHalSpiConfig"

void kova_hal_spi_config_init_early(void) {
    RCC->APB2ENR |= RCC_APB2ENR_SPI1EN;
    RCC->APB1ENR1 |= RCC_APB1ENR1_SPI2EN;
    kova_hal_spi_bus_init_early();
}

void kova_hal_spi_config_init(void) {
    KOVA_LOG_I(TAG, "Init OK");
}
