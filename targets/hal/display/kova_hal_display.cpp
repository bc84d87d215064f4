#include <hal/display/kova_hal_display.h>

#include <hal/gpio/kova_hal_gpio_pins.h>

void kova_hal_display_power_pin_init(void) {
    kova_hal_gpio_write(&gpio_front_display_power_en, true);
    kova_hal_gpio_init(
        &gpio_front_display_power_en,
        KovaHalGpioModeOutputOpenDrain,
        KovaHalGpioPullUp,
        KovaHalGpioSpeedLow);
}

bool kova_hal_display_power_pin_read(void) {
    return kova_hal_gpio_read(&gpio_front_display_power_en);
}

void kova_hal_display_power_pin_attach_callback(
    KovaHalGpioInterruptCallback callback, void* context) {
    // The line stays an open-drain output; only its EXTI line is set up for both edges.
    kova_hal_gpio_exti_select(&gpio_front_display_power_en, KovaHalGpioModeInterruptRiseFall);
    kova_hal_gpio_add_int_callback(&gpio_front_display_power_en, callback, context);
}

void kova_hal_display_power_pin_interrupt_enable(void) {
    kova_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

void kova_hal_display_power_pin_interrupt_disable(void) {
    kova_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}

void kova_hal_display_power_enable(void) {
    kova_hal_gpio_write(&gpio_front_display_power_en, true);
}

void kova_hal_display_power_disable(void) {
    kova_hal_gpio_write(&gpio_front_display_power_en, false);
}
