#pragma once
// The displays' stored brightness: "brightness" in /data/config.json, an integer 0..100 (percent)
// or 255 (automatic, from the light-sensor level). Both display services read and write it here.
//
// Thread context; the storage service must be running.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DISPLAY_BRIGHTNESS_CONFIG_PATH "/data/config.json"
#define DISPLAY_BRIGHTNESS_KEY "brightness"
#define DISPLAY_BRIGHTNESS_AUTO 255

// The stored brightness as stored, or DISPLAY_BRIGHTNESS_AUTO when the file is missing or not
// JSON, or the key is missing or not an integer. A value outside 0..100 and 255 is left to each
// display's rule (the back panel takes its low byte, the front matrix caps it at 100). Never
// changes the file: a bad value is the user's to see and mend, not ours to overwrite.
int display_brightness_load(void);
// Stores a brightness (the caller's value as it is).
void display_brightness_store(int brightness);

#ifdef __cplusplus
}
#endif
