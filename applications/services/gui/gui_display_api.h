#pragma once
// What the GUI service needs of the display services: their records' types and the calls that
// take a whole frame, defined by the display services.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"
#define RECORD_BACK_DISPLAY "back_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;
typedef struct BackDisplaySrv BackDisplaySrv;

// Thread context. Returns once the front display service holds its copy of the 72 x 16 RGB888
// frame (3456 bytes).
void front_display_draw(FrontDisplaySrv* front_display, uint8_t* frame);
// Thread context. Packs the 8-bit grey frame into the back service's own buffer and returns; the
// caller may reuse its frame at once.
void back_display_draw(BackDisplaySrv* back_display, uint8_t* frame);
uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

#ifdef __cplusplus
}
#endif
