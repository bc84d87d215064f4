#pragma once
// DMA controllers (GPDMA1 and LPDMA1).

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler starts (early bring-up). Clocks both DMA controllers so that drivers can
// program their channels.
void kova_hal_dma_init_early(void);

#ifdef __cplusplus
}
#endif
