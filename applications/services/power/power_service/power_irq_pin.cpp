// The charger's interrupt line: the BQ25798 pulls it low for a moment when an unmasked flag is
// raised, and the falling edge releases the power thread's semaphore.
#include <hal/gpio/kova_hal_gpio_pins.h>

#include "power_i.h"

static void power_irq_isr(void* context) {
    Power* power = (Power*)context;
    kova_semaphore_release(power->gpio_semaphore);
}

void power_irq_pin_init(Power* power) {
    kova_hal_gpio_init(
        &gpio_bq25798_irq, KovaHalGpioModeInterruptFall, KovaHalGpioPullNo, KovaHalGpioSpeedLow);
    kova_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_irq_isr, power);
}
