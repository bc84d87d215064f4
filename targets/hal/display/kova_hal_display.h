#pragma once
// The front matrix's power-enable line: one open-drain pin with pull-up that the microcontroller
// drives and reads back; the matrix (or its supply) can also pull it low. An interrupt fires on
// both edges.

#include <stdbool.h>

#include <hal/gpio/kova_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Thread context. Open-drain output with pull-up, both edges selected, interrupt masked.
void kova_hal_display_power_pin_init(void);
// Any context. True when the line is high.
bool kova_hal_display_power_pin_read(void);
// Thread context. The edge callback (interrupt context); a second one: "kova_check failed".
void kova_hal_display_power_pin_attach_callback(
    KovaHalGpioInterruptCallback callback, void* context);
// Any context, once a callback is attached.
void kova_hal_display_power_pin_interrupt_enable(void);
void kova_hal_display_power_pin_interrupt_disable(void);
// Any context. Let the line go high (supply on) / pull it low (supply off).
void kova_hal_display_power_enable(void);
void kova_hal_display_power_disable(void);

#ifdef __cplusplus
}
#endif
