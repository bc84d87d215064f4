#pragma once
// USB device port of the board.

#ifdef __cplusplus
extern "C" {
#endif

// Thread context (board bring-up on "Init"). This image never enumerates on USB, so the port
// stays off; the step keeps its place in the order.
void kova_hal_usb_init(void);

#ifdef __cplusplus
}
#endif
