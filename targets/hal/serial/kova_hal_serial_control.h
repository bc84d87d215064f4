#pragma once
// Serial port control: which port carries the log output.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaHalSerialIdUsart1 = 0,
    KovaHalSerialIdUsart2 = 1,
    KovaHalSerialIdUsart3 = 2,
    KovaHalSerialIdUart4 = 3,
    KovaHalSerialIdUart5 = 4,
    KovaHalSerialIdUsart6 = 5,
    KovaHalSerialIdMax = 6, // also: no port
} KovaHalSerialId;

// Thread context (board bring-up on "Init"). The control thread arrives with the serial port
// driver; nothing to start yet.
void kova_hal_serial_control_init(void);
// Thread context. Sends the log to port `id` at `baud_rate` (KovaHalSerialIdMax: nowhere).
// An id above KovaHalSerialIdMax, a rate outside 9600..4000000, or (for now) any port other than
// USART6: "kova_check failed".
void kova_hal_serial_control_set_logging_config(KovaHalSerialId id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
