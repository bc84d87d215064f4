#include "display_brightness.h"

#include <toolbox/json/json_config.h>

int display_brightness_load(void) {
    int32_t value = DISPLAY_BRIGHTNESS_AUTO;
    if (json_config_peek_single_int(
            DISPLAY_BRIGHTNESS_CONFIG_PATH, DISPLAY_BRIGHTNESS_KEY, &value) != JsonConfigStatusOk)
        return DISPLAY_BRIGHTNESS_AUTO;
    return (int)value;
}

void display_brightness_store(int brightness) {
    json_config_write_single_int(
        DISPLAY_BRIGHTNESS_CONFIG_PATH, DISPLAY_BRIGHTNESS_KEY, brightness);
}
