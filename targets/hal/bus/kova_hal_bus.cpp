// Bus clocks of the always-used peripherals. Drivers enable the clocks of their own peripherals.
#include <hal/bus/kova_hal_bus.h>

#include "rcc.h"

void kova_hal_bus_init_early(void) {
    RCC->APB3ENR |= RCC_APB3ENR_SYSCFGEN;
}
