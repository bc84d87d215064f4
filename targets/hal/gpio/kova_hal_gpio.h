#pragma once
// General-purpose pins of the board and their edge interrupts (the EXTI's GPIO lines).
//
// A pin is a port (0 = A) and a number. Configuration changes are read-modify-writes of
// registers other drivers share, so they run inside a critical section; writes go through BSRR
// and need none. An EXTI line serves one pin at a time: the pin of that number on one port.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t port; // 0 = A .. 8 = I
    uint8_t pin;  // 0..15
} KovaHalGpioPin;

typedef enum {
    KovaHalGpioModeInput,
    KovaHalGpioModeOutputPushPull,
    KovaHalGpioModeOutputOpenDrain,
    KovaHalGpioModeAltFunctionPushPull,
    KovaHalGpioModeAnalog,
    KovaHalGpioModeInterruptRise, // input, interrupt on rising edges
    KovaHalGpioModeInterruptFall,
    KovaHalGpioModeInterruptRiseFall,
} KovaHalGpioMode;

typedef enum {
    KovaHalGpioPullNo,
    KovaHalGpioPullUp,
    KovaHalGpioPullDown,
} KovaHalGpioPull;

typedef enum {
    KovaHalGpioSpeedLow,
    KovaHalGpioSpeedMedium,
    KovaHalGpioSpeedHigh,
    KovaHalGpioSpeedVeryHigh,
} KovaHalGpioSpeed;

// Interrupt context (the EXTI line's handler, at Normal priority).
typedef void (*KovaHalGpioInterruptCallback)(void* context);

// Any context. Clocks the pin's port and configures the pin; `alternate_function` only counts in
// KovaHalGpioModeAltFunctionPushPull. The interrupt modes select the pin's port on its EXTI line
// and its edges; the line stays masked until a callback is enabled. A NULL pin, or a port or
// pin number out of range: "kova_check failed".
void kova_hal_gpio_init_ex(
    const KovaHalGpioPin* pin,
    KovaHalGpioMode mode,
    KovaHalGpioPull pull,
    KovaHalGpioSpeed speed,
    uint8_t alternate_function);
void kova_hal_gpio_init(
    const KovaHalGpioPin* pin, KovaHalGpioMode mode, KovaHalGpioPull pull, KovaHalGpioSpeed speed);

// Any context. Selects the pin's port on its EXTI line with the edges of an interrupt mode,
// leaving the pin's own mode alone (an output whose level is watched).
void kova_hal_gpio_exti_select(const KovaHalGpioPin* pin, KovaHalGpioMode mode);

// Any context. Drives an output pin's level (an open-drain output at 1 lets go of the line).
void kova_hal_gpio_write(const KovaHalGpioPin* pin, bool high);
// Any context. The level on the pin.
bool kova_hal_gpio_read(const KovaHalGpioPin* pin);

// Thread context. Attaches the callback of the pin's EXTI line and unmasks it; a line that
// already has a callback, or a NULL callback: "kova_check failed".
void kova_hal_gpio_add_int_callback(
    const KovaHalGpioPin* pin, KovaHalGpioInterruptCallback callback, void* context);
// Thread context. Masks the line and detaches its callback.
void kova_hal_gpio_remove_int_callback(const KovaHalGpioPin* pin);
// Any context. Unmask or mask the line of a pin that has a callback (edges while masked are
// dropped); a line without a callback: "kova_check failed".
void kova_hal_gpio_enable_int_callback(const KovaHalGpioPin* pin);
void kova_hal_gpio_disable_int_callback(const KovaHalGpioPin* pin);

#ifdef __cplusplus
}
#endif
