// Stopping GPDMA1 channels in the middle of their blocks.
#include <hal/dma/kova_hal_dma.h>

#include <kova/core/check.h>

#include "gpdma.h"

// A suspend takes effect at the end of the current beat: a few bus cycles.
#define KOVA_HAL_DMA_SUSPEND_POLLS 1000u

uint32_t kova_hal_dma_channel_stop(uint32_t channel) {
    kova_check(channel < GPDMA1_CHANNELS);
    GPDMA_Channel_Type* ch = GPDMA1_CHANNEL(channel);
    uint32_t left = 0;
    if (ch->CCR & GPDMA_CCR_EN) {
        // The part takes a reset only from a channel that is idle or suspended.
        ch->CCR = ch->CCR | GPDMA_CCR_SUSP;
        uint32_t polls = 0;
        while (!(ch->CSR & GPDMA_CSR_SUSPF)) {
            if (++polls > KOVA_HAL_DMA_SUSPEND_POLLS)
                kova_crash("DMA: channel does not suspend");
        }
        left = ch->CBR1 & 0xFFFFu;
    }
    ch->CCR = GPDMA_CCR_RESET;
    ch->CFCR = GPDMA_CFCR_ALL;
    return left;
}
