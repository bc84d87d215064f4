// Stopping GPDMA1 channels in the middle of their blocks.
#include <hal/dma/kova_hal_dma.h>

#include <hal/cortex/kova_hal_cortex_deadline.h>
#include <kova/core/check.h>

#include "gpdma.h"

// A byte transfer under way ends within bus cycles; this only bounds a controller that hangs.
#define KOVA_HAL_DMA_SUSPEND_TIMEOUT_US 1000u

uint32_t kova_hal_dma_channel_stop(uint32_t channel) {
    kova_check(channel < GPDMA1_CHANNELS);
    GPDMA_Channel_Type* ch = GPDMA1_CHANNEL(channel);
    uint32_t left = 0;
    if (ch->CCR & GPDMA_CCR_EN) {
        // The controller resets only a channel that is idle or suspended: a running one (a
        // circular list never ends by itself) is suspended first, once its transfer has ended.
        ch->CCR = ch->CCR | GPDMA_CCR_SUSP;
        KovaHalCortexDeadline deadline;
        kova_hal_cortex_deadline_start(&deadline, KOVA_HAL_DMA_SUSPEND_TIMEOUT_US);
        while (!(ch->CSR & GPDMA_CSR_SUSPF)) {
            if (kova_hal_cortex_deadline_expired(&deadline))
                kova_crash("DMA: channel suspend timeout");
        }
        left = ch->CBR1 & 0xFFFFu;
    }
    ch->CCR = GPDMA_CCR_RESET;
    ch->CFCR = GPDMA_CFCR_ALL;
    return left;
}
