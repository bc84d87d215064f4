#pragma once
// UCPD1 in sink mode: the Type-C detectors of both CC lines, and USB Power Delivery frames moved
// by GPDMA1 (receive on request line 91, transmit on line 90), so that a frame is taken whole
// while the processor is masked and handled when the mask lifts. Protocol decisions belong to the
// caller, which gets the hardware's events through callbacks in interrupt context.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A received frame as the hardware saw it, in the buffer given to kova_hal_ucpd_attach.
typedef struct {
    uint8_t ord_set; // RX_ORDSETR at ordered-set detection (0 SOP)
    bool error;      // bad CRC or symbol
    uint32_t size;   // bytes the receiver counted (RX_PAYSZR), the CRC included
    uint32_t stored; // bytes the DMA wrote into the buffer since it was armed
    bool overrun;    // RXOVR: a byte past the buffer, or a later frame that ended before this one
                     // was handled
} KovaHalUcpdRx;

// How a frame handed to kova_hal_ucpd_transmit is treated (flags).
typedef enum {
    KovaHalUcpdTxNotify = 1u << 0, // tx_end when it has left the transmitter
    KovaHalUcpdTxResend = 1u << 1, // sent again when the line discarded it while receiving
} KovaHalUcpdTx;

// Every callback runs in the UCPD interrupt (highest level that may use the runtime's
// interrupt-safe calls).
typedef struct {
    // A Type-C event: the voltage states of CC1 and CC2; both detectors are now off.
    void (*cc_event)(uint8_t cc1, uint8_t cc2, void* context);
    // A Hard Reset was received.
    void (*hard_reset)(void* context);
    // A frame ended. The buffer is re-armed for the next one when this returns.
    void (*rx_end)(const KovaHalUcpdRx* rx, void* context);
    // A frame given with KovaHalUcpdTxNotify left the transmitter: sent, or dropped (an abort,
    // a discard without KovaHalUcpdTxResend, a hard reset or a detach).
    void (*tx_end)(void* context);
} KovaHalUcpdCallbacks;

// Power thread, once. Clocks and configures UCPD1 as a sink on both lines with its two DMA
// channels (a second call: "kova_check failed"), waits for the first Type-C event ("UCPD: no
// Type-C event" if none comes) and installs the interrupt at the highest priority.
void kova_hal_ucpd_start(const KovaHalUcpdCallbacks* callbacks, void* context);
// Any context. The voltage states (0 open, 1 default USB, 2 1.5 A, 3 3.0 A) of CC1 and CC2.
void kova_hal_ucpd_read_cc(uint8_t* cc1, uint8_t* cc2);
// Thread context. Turns both Type-C detectors on or off.
void kova_hal_ucpd_detectors_enable(bool enabled);
// Thread context. Listens on `line` (1 CC1, 2 CC2): frames go by DMA into `buffer` (`size`
// bytes, the rest of a longer frame is dropped by the hardware as an overrun).
void kova_hal_ucpd_attach(uint8_t line, uint8_t* buffer, uint32_t size);
// Thread context. Receiver, receive DMA and frame interrupts off; a frame waiting to go out is
// dropped (its tx_end is called).
void kova_hal_ucpd_detach(void);
// Thread context. Signals Hard Reset.
void kova_hal_ucpd_send_hard_reset(void);
// Thread or UCPD interrupt. Sends `len` bytes of `data` (header first; the hardware adds the CRC)
// on SOP, with KovaHalUcpdTx `flags`. When a frame is on the wire this one waits its turn and
// starts when the transmitter is free. `data` must stay unchanged until the frame has gone. At
// most one frame may wait: a second is "kova_check failed".
void kova_hal_ucpd_transmit(const uint8_t* data, uint8_t len, uint32_t flags);

#ifdef __cplusplus
}
#endif
