#pragma once
// The board's named pins of the displays.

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

#ifdef __cplusplus
}
#endif
