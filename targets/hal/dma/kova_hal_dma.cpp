// DMA controllers. Channel allocation arrives with its first users (serial ports, front display).
#include <hal/dma/kova_hal_dma.h>

#include "rcc.h"

void kova_hal_dma_init_early(void) {
    RCC->AHB1ENR |= RCC_AHB1ENR_GPDMA1EN;
    RCC->AHB3ENR |= RCC_AHB3ENR_LPDMA1EN;
}
