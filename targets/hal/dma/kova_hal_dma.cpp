// DMA controllers and GPDMA1 channel allocation.
#include <hal/dma/kova_hal_dma.h>

#include <kova/core/check.h>
#include <kova/core/critical.h>

#include "gpdma.h"
#include "rcc.h"

static uint32_t kova_hal_dma_channels_taken = 0;

void kova_hal_dma_init_early(void) {
    RCC->AHB1ENR |= RCC_AHB1ENR_GPDMA1EN;
    RCC->AHB3ENR |= RCC_AHB3ENR_LPDMA1EN;
    kova_hal_dma_channels_taken = 0;
}

uint32_t kova_hal_dma_channel_alloc(void) {
    uint32_t channel = GPDMA1_CHANNELS;
    KOVA_CRITICAL_ENTER();
    for (uint32_t n = 0; n < GPDMA1_CHANNELS; n++) {
        if (!(kova_hal_dma_channels_taken & KOVA_BIT(n))) {
            kova_hal_dma_channels_taken |= KOVA_BIT(n);
            channel = n;
            break;
        }
    }
    KOVA_CRITICAL_EXIT();
    kova_check(channel < GPDMA1_CHANNELS);
    kova_hal_dma_channel_stop(channel);
    return channel;
}

void kova_hal_dma_channel_free(uint32_t channel) {
    kova_check(channel < GPDMA1_CHANNELS);
    kova_check(kova_hal_dma_channels_taken & KOVA_BIT(channel));
    kova_hal_dma_channel_stop(channel);
    KOVA_CRITICAL_ENTER();
    kova_hal_dma_channels_taken &= ~KOVA_BIT(channel);
    KOVA_CRITICAL_EXIT();
}

void kova_hal_dma_deinit_early(void) {
    for (uint32_t n = 0; n < GPDMA1_CHANNELS; n++) {
        if (kova_hal_dma_channels_taken & KOVA_BIT(n))
            kova_hal_dma_channel_stop(n);
    }
}
