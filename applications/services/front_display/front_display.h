#pragma once
// The front display service: takes whole 72 x 16 RGB888 frames from the GUI, keeps the last one
// and sends a frame only when the previous transmission has finished; applies the brightness
// (stored, or from the light-sensor level) and follows the power-enable line. Thread
// "FrontDisplaySrv", record "front_display".

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

// Service thread body: builds the service, logs "Front Display Service started", runs the loop.
int32_t front_display_srv(void* argument);

// Thread context (the GUI's flush). Hands over a 3456-byte frame (blue, green, red a pixel,
// row-major) and waits until the service has copied it. NULL arguments: "kova_check failed".
void front_display_draw(FrontDisplaySrv* front_display, uint8_t* frame);

// Thread context. Sets the brightness (0..100 percent, 255 automatic), stored in the settings.
void front_display_set_brightness(FrontDisplaySrv* front_display, uint8_t brightness);
// Any context (no waiting). A new light-sensor level.
void front_display_set_light_level(FrontDisplaySrv* front_display, uint8_t level);

#ifdef __cplusplus
}
#endif
