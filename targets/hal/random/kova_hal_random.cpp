// Random-number generator. Nothing in this image draws random numbers yet.
#include <hal/random/kova_hal_random.h>

#include "rcc.h"

void kova_hal_random_init(void) {
    RCC->AHB2ENR1 |= RCC_AHB2ENR1_RNGEN;
}
