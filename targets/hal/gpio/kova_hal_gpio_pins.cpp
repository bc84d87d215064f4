#include <hal/gpio/kova_hal_gpio_pins.h>

#define KOVA_HAL_GPIO_PORT_A 0u
#define KOVA_HAL_GPIO_PORT_E 4u

const KovaHalGpioPin gpio_back_display_spi_sclk = {KOVA_HAL_GPIO_PORT_A, 5};
const KovaHalGpioPin gpio_back_display_spi_sdin = {KOVA_HAL_GPIO_PORT_A, 7};
const KovaHalGpioPin gpio_back_display_dc = {KOVA_HAL_GPIO_PORT_E, 0};
const KovaHalGpioPin gpio_back_display_cs = {KOVA_HAL_GPIO_PORT_E, 1};
const KovaHalGpioPin gpio_back_display_vcc_en = {KOVA_HAL_GPIO_PORT_E, 2};
const KovaHalGpioPin gpio_back_display_fr = {KOVA_HAL_GPIO_PORT_E, 3};
