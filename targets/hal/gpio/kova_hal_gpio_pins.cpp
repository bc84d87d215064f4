#include <hal/gpio/kova_hal_gpio_pins.h>

#define KOVA_HAL_GPIO_PORT_A 0u
#define KOVA_HAL_GPIO_PORT_B 1u
#define KOVA_HAL_GPIO_PORT_C 2u
#define KOVA_HAL_GPIO_PORT_E 4u
#define KOVA_HAL_GPIO_PORT_F 5u

const KovaHalGpioPin gpio_back_display_spi_sclk = {KOVA_HAL_GPIO_PORT_A, 5};
const KovaHalGpioPin gpio_back_display_spi_sdin = {KOVA_HAL_GPIO_PORT_A, 7};
const KovaHalGpioPin gpio_back_display_dc = {KOVA_HAL_GPIO_PORT_E, 0};
const KovaHalGpioPin gpio_back_display_cs = {KOVA_HAL_GPIO_PORT_E, 1};
const KovaHalGpioPin gpio_back_display_vcc_en = {KOVA_HAL_GPIO_PORT_E, 2};
const KovaHalGpioPin gpio_back_display_fr = {KOVA_HAL_GPIO_PORT_E, 3};

const KovaHalGpioPin gpio_front_display_sdi_ospi_d0 = {KOVA_HAL_GPIO_PORT_B, 1};
const KovaHalGpioPin gpio_front_display_le_ospi_d1 = {KOVA_HAL_GPIO_PORT_B, 0};
const KovaHalGpioPin gpio_front_display_dclk_ospi_clk = {KOVA_HAL_GPIO_PORT_B, 10};
const KovaHalGpioPin gpio_front_display_scan_sdi = {KOVA_HAL_GPIO_PORT_C, 1};
const KovaHalGpioPin gpio_front_display_scan_clk = {KOVA_HAL_GPIO_PORT_B, 13};
const KovaHalGpioPin gpio_front_display_scan_latch = {KOVA_HAL_GPIO_PORT_A, 1};
const KovaHalGpioPin gpio_front_display_gclk = {KOVA_HAL_GPIO_PORT_B, 2};
const KovaHalGpioPin gpio_front_display_power_en = {KOVA_HAL_GPIO_PORT_F, 0};

const KovaHalGpioPin gpio_bq25798_irq = {KOVA_HAL_GPIO_PORT_E, 13};
