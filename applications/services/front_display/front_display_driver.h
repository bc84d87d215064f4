#pragma once
// The front matrix's LED driver chips on OCTOSPI1 fed by a GPDMA channel, and the row scan that
// paces their transfers (TIM5, TIM8, SPI2 and a circular DMA list).
//
// Initialisation, start and frame sends run on the front display service's thread. The
// completion interrupts (frame DMA, scan DMA, scan timer) touch only the driver and scan records
// and call the update callback.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called in interrupt context after each completed frame once the display is lit.
typedef void (*FrontDisplayCallback)(void* context);

// Zeroes the driver, builds the index and gamma tables, sets up the OCTOSPI and a DMA channel,
// and writes the chips' initial registers (polled bursts).
void front_display_driver_init(uint32_t brightness);
// Resets and unclocks the OCTOSPI, frees its DMA channel, returns its pins to inputs.
void front_display_driver_deinit(void);
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
// Warm-up: eleven black frames, 5 ms apart; the eleventh completion lights the display. Blocks
// about 55 ms.
void front_display_driver_start(void);
// Encodes a 3456-byte frame and arms its transfer for the next scan cycle. Only one may be in
// flight (the service waits for the callback).
void front_display_driver_send_frame(const uint8_t* frame);
// Regenerates the gamma table; it counts from the next frame encoded.
void front_display_driver_set_brightness(uint32_t brightness);

void front_display_scan_init(void);
void front_display_scan_deinit(void);
void front_display_scan_start(void);
// Lit scan order, or all slots dark.
void front_display_scan_output_enable(bool enable);
// Arms the one-shot scan-cycle interrupt that starts the next frame transfer.
void front_display_scan_data_sync_enable(void);

#ifdef __cplusplus
}
#endif
