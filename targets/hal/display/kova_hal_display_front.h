#pragma once
// The front LED matrix's peripherals: the link to the LED driver chips (OCTOSPI1 on two data
// lines, fed by a GPDMA channel) and the row scan (TIM5 slots, TIM8 grey-scale bursts, SPI2 into
// the row shift registers, fed by a circular one-node GPDMA list). The front display service
// decides what goes out and when; these functions only program the hardware.
//
// Set-up and tear-down run on the front display service's thread; the callbacks run in interrupt
// context (the frame DMA and the scan DMA at the highest level, TIM5 at the normal one).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*KovaHalDisplayFrontCallback)(void* context);

// Clocks and programs OCTOSPI1 (indirect write, data on two lines, kernel clock / 8, undefined
// length, DMA), puts its pins on their alternate function and takes a GPDMA channel for memory
// to OCTOSPI bytes. `complete` is called once for each transfer loaded with `notify`, when it
// has ended. No channel left: "kova_check failed".
void kova_hal_display_front_link_init(KovaHalDisplayFrontCallback complete, void* context);
// Frees the channel (suspended first if it still runs), aborts and unclocks OCTOSPI1 and returns
// its pins to inputs.
void kova_hal_display_front_link_deinit(void);
// Points the idle channel at `size` bytes of `data` (which must stay put until the transfer has
// ended), its flags cleared; with `notify` the completion calls the callback.
void kova_hal_display_front_link_load(const uint8_t* data, uint32_t size, bool notify);
// Any context. Starts the loaded transfer.
void kova_hal_display_front_link_start(void);
// Any context. One byte straight into OCTOSPI1's data register, ahead of the DMA's.
void kova_hal_display_front_link_write_byte(uint8_t byte);
// Loads, starts and polls the transfer until it has left the OCTOSPI; one that never does:
// "FrontDisplay: register write timed out".
void kova_hal_display_front_link_send_polled(const uint8_t* data, uint32_t size);

// Clocks and programs TIM5 (10 MHz counts, 180 a slot, the latch pulse and the sync point on its
// channels, the update as trigger output), TIM8 (138 grey-scale clocks per trigger) and SPI2
// (transmit-only master, first byte `first_byte`), then a circular GPDMA list moving one byte of
// `table` (`slots` bytes, kept by the caller) into SPI2 at each slot, and the pins. `sync` is
// called at the sync point of a slot after a whole scan cycle, once per
// kova_hal_display_front_scan_sync_arm. No channel left: "kova_check failed".
void kova_hal_display_front_scan_init(
    const uint8_t* table,
    uint32_t slots,
    uint8_t first_byte,
    KovaHalDisplayFrontCallback sync,
    void* context);
// Stops the timers and SPI2, frees the list's channel (suspended first: a circular list never
// ends by itself), unclocks them and returns the pins to inputs.
void kova_hal_display_front_scan_deinit(void);
// Starts the slots.
void kova_hal_display_front_scan_start(void);
// Any context. The end of the next whole scan cycle opens the sync point once.
void kova_hal_display_front_scan_sync_arm(void);

#ifdef __cplusplus
}
#endif
