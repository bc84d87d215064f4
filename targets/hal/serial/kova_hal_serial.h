#pragma once
// The serial port driver: the USART/UART peripherals of the board, configured and driven by
// register. Transmission is by polling on the caller's thread; reception by interrupt, through a
// callback that drains the receive FIFO; automatic baud-rate detection on a known character.
//
// Ports are handed out by the port control (kova_hal_serial_control.h); a handle stays with the
// control and users get a pointer to it. A NULL handle stops the system with "Serial: handle is
// NULL"; every call below but init and is_baud_rate_supported, made on a port that is not
// initialised, with "Serial: handle is not initialized".

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <kova/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

// A fixed underlying type: an id read from a damaged or forged handle is still a value the
// range checks can refuse, not undefined behaviour.
typedef enum : uint8_t {
    KovaHalSerialIdUsart1 = 0,
    KovaHalSerialIdUsart2 = 1,
    KovaHalSerialIdUsart3 = 2,
    KovaHalSerialIdUart4 = 3,
    KovaHalSerialIdUart5 = 4,
    KovaHalSerialIdUsart6 = 5,
    KovaHalSerialIdMax = 6, // also: no port
} KovaHalSerialId;
// Handles and requests carry a port id in one byte.
static_assert(sizeof(KovaHalSerialId) == 1, "a serial port id is one byte");

// A port as the control hands it out.
typedef struct KovaHalSerialHandle {
    KovaHalSerialId id;
    bool in_use;
} KovaHalSerialHandle;

typedef enum {
    KovaHalSerialConfigDataBits7 = 0,
    KovaHalSerialConfigDataBits8 = 1,
    KovaHalSerialConfigDataBits9 = 2,
} KovaHalSerialConfigDataBits;

typedef enum {
    KovaHalSerialConfigParityNone = 0,
    KovaHalSerialConfigParityEven = 1,
    KovaHalSerialConfigParityOdd = 2,
} KovaHalSerialConfigParity;

typedef enum {
    KovaHalSerialConfigStopBits_0_5 = 0,
    KovaHalSerialConfigStopBits_1 = 1,
    KovaHalSerialConfigStopBits_1_5 = 2,
    KovaHalSerialConfigStopBits_2 = 3,
} KovaHalSerialConfigStopBits;

typedef enum {
    KovaHalSerialDirectionNone = 0,
    KovaHalSerialDirectionTx = 1,
    KovaHalSerialDirectionRx = 2,
    KovaHalSerialDirectionTxRx = 3,
} KovaHalSerialDirection;

typedef enum {
    KovaHalSerialHwFlowControlNone = 0,
    KovaHalSerialHwFlowControlRts = 1,
    KovaHalSerialHwFlowControlCts = 2,
    KovaHalSerialHwFlowControlRtsCts = 3,
} KovaHalSerialHwFlowControl;

// Bits passed to the receive callback.
typedef enum {
    KovaHalSerialRxEventData = 1,
    KovaHalSerialRxEventIdle = 2,
    KovaHalSerialRxEventFrameError = 4,
    KovaHalSerialRxEventNoiseError = 8,
    KovaHalSerialRxEventParityError = 16,
    KovaHalSerialRxEventOverrunError = 32,
} KovaHalSerialRxEvent;

typedef enum {
    KovaHalSerialTxEventComplete = 1,
} KovaHalSerialTxEvent;

typedef enum {
    KovaHalSerialAutoBaudRateModeStartBit = 0,
    KovaHalSerialAutoBaudRateModeFallingEdge = 1,
    KovaHalSerialAutoBaudRateMode0x7FFrame = 2,
    KovaHalSerialAutoBaudRateMode0x55Frame = 3,
} KovaHalSerialAutoBaudRateMode;

// Called in the port's interrupt handler with the events seen (an OR of KovaHalSerialRxEvent).
typedef void (*KovaHalSerialRxCallback)(
    KovaHalSerialHandle* handle, KovaHalSerialRxEvent event, void* context);
typedef void (*KovaHalSerialTxCallback)(
    KovaHalSerialHandle* handle, KovaHalSerialTxEvent event, void* context);

// Thread context. Sets the port up: system clock as its kernel clock, bus clock on, TX pin in
// alternate-function push-pull and RX pin with pull-up, 8 data bits, no parity, 1 stop bit at
// `baud_rate`, no flow control, FIFOs on with thresholds at an eighth, enabled (waits for both
// acknowledgements), both FIFOs flushed. An id outside the table: "Invalid serial id"; a port
// already initialised or an unsupported rate: "kova_check failed".
void kova_hal_serial_init(KovaHalSerialHandle* handle, uint32_t baud_rate);
// Thread context. Stops reception by interrupt if it runs, waits until what was written has
// left, disables the peripheral, puts its pins into analog mode, turns its bus clock off and
// forgets the port. An id outside the table: "Invalid serial id".
void kova_hal_serial_deinit(KovaHalSerialHandle* handle);

// Thread context. Word length (the parity bit, when enabled, is its top bit, as the peripheral
// counts it), parity and stop bits. A running port first finishes sending what it holds, is
// suspended and then resumed. Values outside their enumeration: "Serial: Invalid data bits",
// "Serial: Invalid parity", "Serial: Invalid stop bits".
void kova_hal_serial_set_config(
    KovaHalSerialHandle* handle,
    KovaHalSerialConfigDataBits data_bits,
    KovaHalSerialConfigParity parity,
    KovaHalSerialConfigStopBits stop_bits);

// Thread context. Programs oversampling, kernel-clock prescaler and divider for `baud_rate`; a
// running port first finishes sending what it holds, is suspended and then resumed. An
// unsupported rate: "kova_check failed".
void kova_hal_serial_set_baud_rate(KovaHalSerialHandle* handle, uint32_t baud_rate);
// Any context. The rate the programmed divider, prescaler and oversampling give.
uint32_t kova_hal_serial_get_baud_rate(KovaHalSerialHandle* handle);
// Any context; needs a handle but not an initialised port. 10 <= rate <= 20 000 000.
bool kova_hal_serial_is_baud_rate_supported(KovaHalSerialHandle* handle, uint32_t baud_rate);

// Thread context. RTS and CTS lines; only on ports that have both pins (otherwise nothing
// happens). A mode outside the enumeration: "kova_check failed".
void kova_hal_serial_set_hw_flow_control(
    KovaHalSerialHandle* handle, KovaHalSerialHwFlowControl mode);

// Any context. Stores the callbacks (either may be NULL) and their context. The receive callback
// runs in the port's interrupt; this system transmits by polling only, so the transmit callback
// is kept but not called.
void kova_hal_serial_set_callback(
    KovaHalSerialHandle* handle,
    KovaHalSerialTxCallback tx_callback,
    KovaHalSerialRxCallback rx_callback,
    void* context);

// Any context. Writes the bytes one by one as the transmit FIFO has room, within a time limit of
// `timeout_ms` for the whole call (KovaWaitForever: none); returns how many were written.
// Nothing waits for the last byte to leave the wire. NULL bytes or a count of 0:
// "kova_check failed".
size_t kova_hal_serial_tx(
    KovaHalSerialHandle* handle, const uint8_t* data, size_t count, uint32_t timeout_ms);

// Thread context. Installs the port's interrupt handler and enables the receive interrupt and,
// with `report_errors`, the error interrupt. Starting twice: "kova_check failed".
void kova_hal_serial_async_rx_start(KovaHalSerialHandle* handle, bool report_errors);
// Thread context. Disables both interrupts and removes the handler.
void kova_hal_serial_async_rx_stop(KovaHalSerialHandle* handle);
// Any context, meant for the receive callback: a received byte is waiting / the next one.
bool kova_hal_serial_rx_available(KovaHalSerialHandle* handle);
uint8_t kova_hal_serial_rx(KovaHalSerialHandle* handle);

// Thread context. Measures the speed of the next character the peer sends (the mode names the
// character the peer is known to send) and switches the port to it, polling and yielding the
// thread in between, for at most `timeout_ms`. True when the peripheral detected a rate
// (kova_hal_serial_get_baud_rate then reads it); false when it flagged an error or nothing
// arrived in time. A mode outside the enumeration: "kova_check failed".
bool kova_hal_serial_set_auto_baud_rate(
    KovaHalSerialHandle* handle, KovaHalSerialAutoBaudRateMode mode, uint32_t timeout_ms);

// Thread context. Clears / sets the peripheral enable and waits until the enabled transmitter
// and receiver acknowledge it. Suspending drops what the FIFOs hold.
void kova_hal_serial_suspend(KovaHalSerialHandle* handle);
void kova_hal_serial_resume(KovaHalSerialHandle* handle);
// Thread context. Flushes the transmit FIFO (waiting until it is empty) and/or the receive FIFO
// (waiting until no byte is pending). A direction above TxRx: "Serial: Invalid transfer
// direction".
void kova_hal_serial_clear(KovaHalSerialHandle* handle, KovaHalSerialDirection direction);

#ifdef __cplusplus
}
#endif
