// The row scan's content: the shift-register byte of each of the 24 slots (dark, or the lit
// order), which board support moves out slot by slot; and the sync point after a whole scan
// cycle, which starts an armed frame.
#include "front_display_driver.h"
#include "front_display_internal.h"

#include <hal/display/kova_hal_display_front.h>
#include <string.h>

#define FRONT_DISPLAY_SCAN_SLOTS 24u
#define FRONT_DISPLAY_SCAN_DARK 0x20u

typedef struct {
    alignas(4) uint8_t scan_order_table[FRONT_DISPLAY_SCAN_SLOTS];
} FrontDisplayScan;

static FrontDisplayScan front_display_scan;

static const uint8_t front_display_scan_lit[FRONT_DISPLAY_SCAN_SLOTS] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

static void front_display_scan_sync(void* context) {
    (void)context;
    front_display_driver_sync_point();
}

void front_display_scan_init(void) {
    memset(front_display_scan.scan_order_table, FRONT_DISPLAY_SCAN_DARK, FRONT_DISPLAY_SCAN_SLOTS);
    kova_hal_display_front_scan_init(
        front_display_scan.scan_order_table,
        FRONT_DISPLAY_SCAN_SLOTS,
        FRONT_DISPLAY_SCAN_DARK,
        front_display_scan_sync,
        NULL);
}

void front_display_scan_deinit(void) {
    kova_hal_display_front_scan_deinit();
}

void front_display_scan_start(void) {
    kova_hal_display_front_scan_start();
}

void front_display_scan_output_enable(bool enable) {
    if (enable)
        memcpy(
            front_display_scan.scan_order_table, front_display_scan_lit, FRONT_DISPLAY_SCAN_SLOTS);
    else
        memset(
            front_display_scan.scan_order_table, FRONT_DISPLAY_SCAN_DARK, FRONT_DISPLAY_SCAN_SLOTS);
}

void front_display_scan_data_sync_enable(void) {
    kova_hal_display_front_scan_sync_arm();
}
