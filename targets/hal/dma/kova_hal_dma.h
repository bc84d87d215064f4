#pragma once
// DMA controllers (GPDMA1 and LPDMA1) and the allocation of GPDMA1's channels.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler starts (early bring-up). Clocks both DMA controllers so that drivers can
// program their channels, and marks every GPDMA1 channel free.
void kova_hal_dma_init_early(void);

// Thread context, before leaving this firmware for another program: stops every channel taken.
void kova_hal_dma_deinit_early(void);

// Any context but an interrupt handler. A free GPDMA1 channel (0..15), stopped as
// kova_hal_dma_channel_stop does and now the caller's; none left: "kova_check failed".
uint32_t kova_hal_dma_channel_alloc(void);
// Returns a channel taken with kova_hal_dma_channel_alloc, stopped as kova_hal_dma_channel_stop
// does; a channel not taken: "kova_check failed".
void kova_hal_dma_channel_free(uint32_t channel);
// Any context, for a channel the caller took. Stops it where it is (suspend, then reset), so that
// it can be programmed again, and returns the bytes its block had left (0 for an idle channel).
// A channel still running (a circular list) is suspended before its reset; a controller that
// does not suspend it within 1 ms: "DMA: channel suspend timeout".
uint32_t kova_hal_dma_channel_stop(uint32_t channel);

#ifdef __cplusplus
}
#endif
