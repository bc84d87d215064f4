#pragma once
// Serial port control: hands the ports out to their users, one at a time, and keeps the log on
// its port while nobody else holds it. Every call but init is one request to the control thread
// "SerialControlDriver", which the caller waits for; so ports change hands on that thread, in
// order.

#include <stdbool.h>
#include <stdint.h>

#include <hal/serial/kova_hal_serial.h>

#ifdef __cplusplus
extern "C" {
#endif

// Thread context (board bring-up on "Init"). Creates the control, its queue of 8 requests and
// the control thread (512-byte stack, priority Highest) and starts it. A second call:
// "kova_check failed".
void kova_hal_serial_control_init(void);

// Thread context; waits for the control thread. The port, or NULL when someone holds it. The log
// leaves the port first if it is the log's. An id outside the table: "kova_check failed".
KovaHalSerialHandle* kova_hal_serial_control_acquire(KovaHalSerialId id);
// Thread context; waits for the control thread. De-initialises the port if it is initialised,
// marks it free and, if it is the log's port, puts the log back on it. NULL or a port that is
// not held: "kova_check failed".
void kova_hal_serial_control_release(KovaHalSerialHandle* handle);
// Thread context; waits for the control thread. Whether someone holds the port. An id outside
// the table: "kova_check failed".
bool kova_hal_serial_control_is_busy(KovaHalSerialId id);
// Thread context; waits for the control thread. Sends the log to port `id` at `baud_rate`
// (KovaHalSerialIdMax: nowhere): at once when the port is free, else when its holder releases
// it (the log leaves its old port either way). An id above KovaHalSerialIdMax or a rate outside
// 9600..4000000: "kova_check failed". Before kova_hal_serial_control_init nothing happens.
void kova_hal_serial_control_set_logging_config(KovaHalSerialId id, uint32_t baud_rate);
// Thread context; waits for the control thread. Ends the control thread once it has served what
// was queued before; ports keep their holders and the log stays where it is. Not used in this
// system, where the control lives until reset. Any control call afterwards, a second stop
// included, or a stop before init: "kova_check failed".
void kova_hal_serial_control_stop(void);

#ifdef __cplusplus
}
#endif
