#pragma once
// State of the UCPD1 driver shared by its set-up and its interrupt.

#include <hal/ucpd/kova_hal_ucpd.h>

typedef struct {
    const uint8_t* data;
    uint8_t len;
    uint32_t flags; // KovaHalUcpdTx
} KovaHalUcpdFrame;

typedef struct {
    const KovaHalUcpdCallbacks* callbacks;
    void* context;
    bool started;
    uint32_t rx_channel;
    uint32_t tx_channel;
    uint8_t* rx_buffer;
    uint32_t rx_size;
    uint8_t rx_ord_set;
    // The transmitter: the frame on the wire, one the line discarded while it was receiving (it
    // goes again first), and one that came while the transmitter was busy.
    bool busy;
    KovaHalUcpdFrame on_wire;
    bool has_retry;
    bool retry_due; // the reception that caused the discard has ended
    KovaHalUcpdFrame retry;
    bool has_waiting;
    KovaHalUcpdFrame waiting;
} KovaHalUcpd;

extern KovaHalUcpd kova_hal_ucpd;

// Inside a critical section or the interrupt: arms receive DMA into the attach buffer.
void kova_hal_ucpd_rx_arm(void);
// Inside a critical section or the interrupt: starts the frame owed first, if the transmitter is
// free.
void kova_hal_ucpd_tx_next(void);
// Inside a critical section or the interrupt: forgets a frame owed (if *has), telling the caller.
void kova_hal_ucpd_tx_forget(bool* has, const KovaHalUcpdFrame* frame);
// Inside a critical section or the interrupt: forgets the frames not yet on the wire.
void kova_hal_ucpd_tx_drop_queued(void);
void kova_hal_ucpd_isr(void* context);
