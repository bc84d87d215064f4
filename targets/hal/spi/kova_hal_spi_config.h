#pragma once
// SPI bus configurations of the board (SPI1: back display).

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler starts (early bring-up). Clocks the SPI peripherals of the board and sets
// up the buses (kova_hal_spi_bus_init_early).
void kova_hal_spi_config_init_early(void);
// Thread context (board bring-up on "Init"). Logs "Init OK" under "KovaHalSpiConfig".
void kova_hal_spi_config_init(void);

#ifdef __cplusplus
}
#endif
