// The board's power controls: the microcontroller's reset request, the SiWx917's reset and
// boot-mode lines, and whether the system may sleep.
#include <hal/power/kova_hal_power.h>

#include <kova/core/critical.h>
#include <kova/core/thread.h>

#include "core.h"
#include "cortex.h"
#include "gpio.h"

// The SiWx917's reset line (low: held in reset) and its boot-mode line, the SWO pin, which the
// chip samples when it leaves reset (low: serial bootloader).
#define KOVA_HAL_POWER_SIWX917_RST_PORT GPIOA
#define KOVA_HAL_POWER_SIWX917_RST_PIN 4u
#define KOVA_HAL_POWER_SIWX917_SWO_PORT GPIOC
#define KOVA_HAL_POWER_SIWX917_SWO_PIN 7u
#define KOVA_HAL_POWER_SIWX917_RESET_MS 20u
#define KOVA_HAL_POWER_SIWX917_BOOTLOADER_MS 150u

void kova_hal_power_reset(void) {
    cortex_dsb();
    SCB->AIRCR = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ;
    cortex_dsb();
    // The reset takes effect within a few cycles.
    for (;;) {
        cortex_nop();
    }
}

static void kova_hal_power_pin_mode(GPIO_Type* gpio, uint32_t pin, uint32_t mode) {
    // MODER and OTYPER are shared with every other driver of the port.
    KOVA_CRITICAL_ENTER();
    if (mode == GPIO_MODER_OUTPUT)
        gpio->OTYPER = gpio->OTYPER & ~KOVA_BIT(pin);
    gpio->MODER = (gpio->MODER & ~(GPIO_MODER_MASK << (2u * pin))) | (mode << (2u * pin));
    KOVA_CRITICAL_EXIT();
}

static void kova_hal_power_pin_write(GPIO_Type* gpio, uint32_t pin, bool high) {
    gpio->BSRR = high ? GPIO_BSRR_SET(pin) : GPIO_BSRR_RESET(pin);
}

void kova_hal_power_reset_917(bool to_dfu) {
    // Both lines are high before they become outputs, so neither glitches low on the way.
    kova_hal_power_pin_write(KOVA_HAL_POWER_SIWX917_SWO_PORT, KOVA_HAL_POWER_SIWX917_SWO_PIN, true);
    kova_hal_power_pin_write(KOVA_HAL_POWER_SIWX917_RST_PORT, KOVA_HAL_POWER_SIWX917_RST_PIN, true);
    kova_hal_power_pin_mode(
        KOVA_HAL_POWER_SIWX917_SWO_PORT, KOVA_HAL_POWER_SIWX917_SWO_PIN, GPIO_MODER_OUTPUT);
    kova_hal_power_pin_mode(
        KOVA_HAL_POWER_SIWX917_RST_PORT, KOVA_HAL_POWER_SIWX917_RST_PIN, GPIO_MODER_OUTPUT);
    if (to_dfu)
        kova_hal_power_pin_write(
            KOVA_HAL_POWER_SIWX917_SWO_PORT, KOVA_HAL_POWER_SIWX917_SWO_PIN, false);
    kova_hal_power_pin_write(
        KOVA_HAL_POWER_SIWX917_RST_PORT, KOVA_HAL_POWER_SIWX917_RST_PIN, false);
    kova_delay_ms(KOVA_HAL_POWER_SIWX917_RESET_MS);
    kova_hal_power_pin_write(KOVA_HAL_POWER_SIWX917_RST_PORT, KOVA_HAL_POWER_SIWX917_RST_PIN, true);
    // The boot-mode line is held until the bootloader has started and no longer samples it.
    if (to_dfu)
        kova_delay_ms(KOVA_HAL_POWER_SIWX917_BOOTLOADER_MS);
    kova_hal_power_pin_mode(
        KOVA_HAL_POWER_SIWX917_RST_PORT, KOVA_HAL_POWER_SIWX917_RST_PIN, GPIO_MODER_ANALOG);
    kova_hal_power_pin_mode(
        KOVA_HAL_POWER_SIWX917_SWO_PORT, KOVA_HAL_POWER_SIWX917_SWO_PIN, GPIO_MODER_ANALOG);
}

bool kova_hal_power_sleep_available(void) {
    // Stop modes cut the debug port's clocks: a session in progress holds the system awake.
    return !(DCB->DHCSR & DCB_DHCSR_C_DEBUGEN);
}
