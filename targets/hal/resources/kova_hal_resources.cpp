// Pin resources. The pins of each peripheral are set up by its driver.
#include <hal/resources/kova_hal_resources.h>

#include "gpio.h"
#include "rcc.h"

void kova_hal_resources_init_early(void) {
    for (uint32_t port = 0; port < GPIO_PORT_COUNT; port++) {
        RCC->AHB2ENR1 |= RCC_AHB2ENR1_GPIOEN(port);
    }
}
