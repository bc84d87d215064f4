#pragma once
// The back display service: takes 160 x 80 8-bit grey frames from the GUI, packs them to 4 bits a
// pixel and writes each to the OLED controller right after the controller's frame-sync edge, so
// that an update never tears. It also sets the panel contrast from the stored brightness or the
// light-sensor level. Thread "BackDisplaySrv", record "back_display".

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

typedef struct BackDisplaySrv BackDisplaySrv;

// Service thread body: builds the service (raising the thread to priority High), publishes the
// record and runs the loop for ever; returns 0 only if the loop ends.
int32_t back_display_srv(void* argument);

// Any thread (the GUI's flush). Packs `frame` (160 x 80 bytes, row-major, one 8-bit level a pixel)
// into the next-frame buffer under the buffers mutex and returns; the caller may reuse the frame
// at once. Blocks only on that mutex. A NULL argument: "kova_check failed".
void back_display_draw(BackDisplaySrv* back_display, uint8_t* frame);

uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

// Any thread. Sets the brightness in percent (0..100) or 255 for automatic; the contrast follows
// and the value is stored in the configuration file, both on the service thread.
void back_display_set_brightness(BackDisplaySrv* back_display, int brightness);
// Any thread. A new light-sensor level (0..10 count, higher clamps to 10); applied when the
// brightness is automatic.
void back_display_set_light_level(BackDisplaySrv* back_display, uint32_t level);
// Any thread. The panel sleeps while at least one holder has asked it to.
void back_display_sleep_acquire(BackDisplaySrv* back_display);
void back_display_sleep_release(BackDisplaySrv* back_display);

// Contrast of a brightness in percent (only its low byte counts, clamped to 100): 1..118.
uint8_t back_display_contrast_from_brightness(int brightness);
// Contrast of a light-sensor level (clamped to 10): 7..118.
uint8_t back_display_contrast_from_sensor(uint32_t level);
// Packs 160 x 80 8-bit levels into 6400 bytes: pixel 2i in the low nibble of byte i, pixel 2i + 1
// in the high one, each the level's top four bits.
void back_display_pack(const uint8_t* frame, uint8_t* packed);

#ifdef __cplusplus
}
#endif
