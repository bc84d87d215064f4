// Pins of the serial ports. The GPIO registers are shared with every other driver, so each
// read-modify-write happens inside a critical section.
#include "kova_hal_serial_internal.h"

#include <kova/core/critical.h>

#include "gpio.h"

#define KOVA_HAL_SERIAL_PUPDR_NONE 0x0u
#define KOVA_HAL_SERIAL_PUPDR_UP 0x1u

static GPIO_Type* kova_hal_serial_gpio(KovaHalSerialPin pin) {
    return (GPIO_Type*)(uintptr_t)(GPIO_BASE + pin.port * GPIO_PORT_STRIDE);
}

static void
kova_hal_serial_pin_field(KovaReg32& reg, uint32_t pin, uint32_t width, uint32_t value) {
    uint32_t mask = ((1u << width) - 1u) << (pin * width);
    reg = (reg & ~mask) | (value << (pin * width));
}

void kova_hal_serial_pin_alternate(KovaHalSerialPin pin, uint8_t function, bool pull_up) {
    if (pin.port == KOVA_HAL_SERIAL_NO_PIN)
        return;
    GPIO_Type* gpio = kova_hal_serial_gpio(pin);
    KOVA_CRITICAL_ENTER();
    kova_hal_serial_pin_field(gpio->OTYPER, pin.pin, 1, 0); // push-pull
    kova_hal_serial_pin_field(gpio->OSPEEDR, pin.pin, 2, GPIO_OSPEEDR_HIGH);
    kova_hal_serial_pin_field(
        gpio->PUPDR, pin.pin, 2, pull_up ? KOVA_HAL_SERIAL_PUPDR_UP : KOVA_HAL_SERIAL_PUPDR_NONE);
    kova_hal_serial_pin_field(gpio->AFR[pin.pin / 8], pin.pin % 8, 4, function);
    // The function is chosen before the pin is switched to it, so it never drives another one.
    kova_hal_serial_pin_field(gpio->MODER, pin.pin, 2, GPIO_MODER_ALTERNATE);
    KOVA_CRITICAL_EXIT();
}

void kova_hal_serial_pin_analog(KovaHalSerialPin pin) {
    if (pin.port == KOVA_HAL_SERIAL_NO_PIN)
        return;
    GPIO_Type* gpio = kova_hal_serial_gpio(pin);
    KOVA_CRITICAL_ENTER();
    kova_hal_serial_pin_field(gpio->MODER, pin.pin, 2, GPIO_MODER_ANALOG);
    kova_hal_serial_pin_field(gpio->PUPDR, pin.pin, 2, KOVA_HAL_SERIAL_PUPDR_NONE);
    KOVA_CRITICAL_EXIT();
}
