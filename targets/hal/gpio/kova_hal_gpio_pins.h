#pragma once
// The board's named pins.

#include <hal/gpio/kova_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Back OLED: SPI1 clock and data (alternate function 5), data/command, chip select, panel supply
// enable and the controller's frame-sync output.
extern const KovaHalGpioPin gpio_back_display_spi_sclk;
extern const KovaHalGpioPin gpio_back_display_spi_sdin;
extern const KovaHalGpioPin gpio_back_display_dc;
extern const KovaHalGpioPin gpio_back_display_cs;
extern const KovaHalGpioPin gpio_back_display_vcc_en;
extern const KovaHalGpioPin gpio_back_display_fr;

// Front LED matrix: OCTOSPI1 data line 0 (SDI), data line 1 (LE) and clock (DCLK) on alternate
// function 10; the scan shift registers' data (SPI2, alternate function 3), clock (SPI2,
// alternate function 5) and latch (TIM5 channel 2, alternate function 2); the grey-scale clock
// (TIM8 channel 4N, alternate function 3); the power-enable line (open drain, read back).
extern const KovaHalGpioPin gpio_front_display_sdi_ospi_d0;
extern const KovaHalGpioPin gpio_front_display_le_ospi_d1;
extern const KovaHalGpioPin gpio_front_display_dclk_ospi_clk;
extern const KovaHalGpioPin gpio_front_display_scan_sdi;
extern const KovaHalGpioPin gpio_front_display_scan_clk;
extern const KovaHalGpioPin gpio_front_display_scan_latch;
extern const KovaHalGpioPin gpio_front_display_gclk;
extern const KovaHalGpioPin gpio_front_display_power_en;

// Charger: the BQ25798's interrupt output (open drain, pulled low for a moment on a flag).
extern const KovaHalGpioPin gpio_bq25798_irq;

#ifdef __cplusplus
}
#endif
