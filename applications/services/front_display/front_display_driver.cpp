// The LED driver chips' frame transfers: the encoded frame goes from spi_buf to the chips by DMA,
// started at the scan's sync point so that it never overlaps a scan-cycle boundary; the chips'
// registers are written by polled bursts at initialisation. Board support drives the link.
#include "front_display_driver.h"
#include "front_display_internal.h"
#include "led_driver.h"

#include <hal/display/kova_hal_display_front.h>
#include <kova/core/check.h>
#include <kova/core/thread.h>
#include <string.h>

// Warm-up: ten Vsync commands and ten black frames before the display is lit.
#define FRONT_DISPLAY_WARMUP_FRAMES 10u
#define FRONT_DISPLAY_VSYNC_BYTE 0xA8u

typedef struct {
    alignas(4) uint8_t spi_buf[LED_DRIVER_FRAME_BYTES];
    uint16_t gamma_lut[256];
    uint16_t index_lut[LED_DRIVER_POSITIONS];
    volatile uint32_t refresh_count;
    volatile uint32_t vsync_count;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

static FrontDisplayDriver front_display_driver;

// Interrupt context: a frame (or warm-up frame) has left for the chips.
static void front_display_transfer_done(void* context) {
    (void)context;
    FrontDisplayDriver* d = &front_display_driver;
    if (d->refresh_count < FRONT_DISPLAY_WARMUP_FRAMES) {
        d->refresh_count = d->refresh_count + 1;
    } else if (d->refresh_count == FRONT_DISPLAY_WARMUP_FRAMES) {
        // The chips have settled on black: light the rows now.
        front_display_scan_output_enable(true);
        d->refresh_count = d->refresh_count + 1;
    } else if (d->load_done_callback) {
        d->load_done_callback(d->callback_context);
    }
}

void front_display_driver_sync_point(void) {
    FrontDisplayDriver* d = &front_display_driver;
    if (d->vsync_count < FRONT_DISPLAY_WARMUP_FRAMES) {
        kova_hal_display_front_link_write_byte(FRONT_DISPLAY_VSYNC_BYTE);
        d->vsync_count = d->vsync_count + 1;
    }
    kova_hal_display_front_link_start();
}

static void front_display_write_reg(LedDriverCommand command, const uint16_t values[3]) {
    led_driver_build_reg_burst(front_display_driver.spi_buf, command, values);
    kova_hal_display_front_link_send_polled(
        front_display_driver.spi_buf, LED_DRIVER_REG_BURST_BYTES);
}

static void front_display_driver_send_init(void) {
    static const struct {
        LedDriverCommand command;
        uint16_t values[3];
    } init[] = {
        {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
        {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
        {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
        {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
        {LedDriverCmdEnOp, {0, 0, 0}},
    };
    for (const auto& entry : init)
        front_display_write_reg(entry.command, entry.values);
}

void front_display_driver_init(uint32_t brightness) {
    memset(&front_display_driver, 0, sizeof(front_display_driver));
    led_driver_fill_index_lut(front_display_driver.index_lut);
    led_driver_fill_gamma_lut(front_display_driver.gamma_lut, brightness);
    kova_hal_display_front_link_init(front_display_transfer_done, NULL);
    front_display_driver_send_init();
}

void front_display_driver_deinit(void) {
    kova_hal_display_front_link_deinit();
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    front_display_driver.callback_context = context;
    front_display_driver.load_done_callback = callback;
}

static void front_display_arm(void) {
    kova_hal_display_front_link_load(front_display_driver.spi_buf, LED_DRIVER_FRAME_BYTES, true);
    front_display_scan_data_sync_enable();
}

void front_display_driver_start(void) {
    FrontDisplayDriver* d = &front_display_driver;
    led_driver_encode_buffer(d->spi_buf, NULL, d->index_lut, d->gamma_lut);
    // Each transfer ends within the 5 ms that follow its arm, so the test after an arm sees the
    // count from before it: ten arms leave a count of 9, an eleventh black frame goes out, and
    // its completion lights the display.
    while (d->refresh_count < FRONT_DISPLAY_WARMUP_FRAMES) {
        kova_delay_ms(5);
        front_display_arm();
    }
}

void front_display_driver_send_frame(const uint8_t* frame) {
    kova_check(frame);
    FrontDisplayDriver* d = &front_display_driver;
    led_driver_encode_buffer(d->spi_buf, frame, d->index_lut, d->gamma_lut);
    front_display_arm();
}

void front_display_driver_set_brightness(uint32_t brightness) {
    led_driver_fill_gamma_lut(front_display_driver.gamma_lut, brightness);
}
