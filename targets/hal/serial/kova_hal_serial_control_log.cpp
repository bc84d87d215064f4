// The log on a serial port: the handler that writes every log chunk to the port, and moving it
// from one port to another.
#include "kova_hal_serial_control_internal.h"

#include <kova/core/base.h>

static void kova_hal_serial_control_log_tx(const uint8_t* data, size_t size, void* context) {
    KovaHalSerialControl* control = (KovaHalSerialControl*)context;
    // The handler is registered only while log_serial is set, and both change under the log's
    // lock (add and remove take it), so no line is cut in two by a port change.
    if (size > 0)
        kova_hal_serial_tx(control->log_serial, data, size, KovaWaitForever);
}

KovaLogHandler kova_hal_serial_control_log_handler(KovaHalSerialControl* control) {
    return KovaLogHandler{kova_hal_serial_control_log_tx, control};
}

void kova_hal_serial_control_log_set_handle(
    KovaHalSerialControl* control, KovaHalSerialHandle* handle) {
    if (control->log_serial) {
        kova_log_remove_handler(control->log_handler);
        kova_hal_serial_deinit(control->log_serial);
        control->log_serial = NULL;
    }
    if (handle) {
        kova_hal_serial_init(handle, control->log_config_baud_rate);
        control->log_serial = handle;
        kova_log_add_handler(control->log_handler);
    }
}
