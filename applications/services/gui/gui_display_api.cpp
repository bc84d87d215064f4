// Link-time defaults of the display calls, replaced by the display services' own definitions.
#include "gui_display_api.h"

#include <kova/core/check.h>

extern "C" __attribute__((weak)) void
front_display_draw(FrontDisplaySrv* front_display, uint8_t* frame) {
    (void)front_display;
    (void)frame;
    kova_crash("Gui: no front display service in this image");
}

extern "C" __attribute__((weak)) void
back_display_draw(BackDisplaySrv* back_display, uint8_t* frame) {
    (void)back_display;
    (void)frame;
    kova_crash("Gui: no back display service in this image");
}

extern "C" __attribute__((weak)) uint32_t back_display_get_width(void) {
    return 160;
}

extern "C" __attribute__((weak)) uint32_t back_display_get_height(void) {
    return 80;
}
