#pragma once
// The sink's state and its events, shared by the event handling and the UCPD1 port code.

#include <kova/core/message_queue.h>
#include <kova/core/mutex.h>
#include <kova/core/semaphore.h>
#include <kova/core/thread.h>
#include <kova/core/timer.h>

#include "power_usb_pd.h"
#include "power_usb_pd_frame.h"

typedef enum {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
    PdEventIdRxLate = 8, // a good frame that could not be handled in time, dropped
} PdEventId;

typedef enum {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
} PdCClineLevel;

#define PdCClineCurrentUsb500ma 500u
#define PdCClineCurrent1500ma 1500u
#define PdCClineCurrent3000ma 3000u

typedef enum {
    PdOrdSetSOP0 = 0,
    PdOrdSetSOP1 = 1,
    PdOrdSetSOP2 = 2,
    PdOrdSetSOP1Dbg = 3,
    PdOrdSetSOP2Dbg = 4,
    PdOrdSetCableRst = 5,
    PdOrdSetSOPext1 = 6,
    PdOrdSetSOPext2 = 7,
} PdOrdSet;

typedef struct {
    uint32_t event; // PdEventId
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[PD_FRAME_MAX]; // header first
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;
static_assert(sizeof(PdMessage) == 40, "PdMessage is queued as 40 bytes");

struct PowerUsbPd {
    KovaMessageQueue* message_queue;
    KovaTimer* cc_poll_timer;
    KovaTimer* pps_keep_alive_timer;
    KovaSemaphore* tx_idle_sem;
    KovaMutex* cap_mutex;
    PowerUsbPdCapability caps;
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t cc_irq_last[2];
    PdMessage rx_msg; // receive DMA writes frames into rx_done.data
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[PD_FRAME_MAX];
    uint8_t tx_len;
    uint8_t tx_ord_set;
    // GoodCRC goes out of its own buffer from the interrupt, so that an acknowledgement never
    // overwrites a message the thread has built.
    uint8_t ack_buf[2];
    // The message id counter moves when the source acknowledges the message (in the interrupt);
    // the next message is built only once it has, or once the acknowledgement is overdue.
    volatile uint8_t tx_msg_id;
    volatile bool tx_awaiting_ack;
    KovaSemaphore* tx_ack_sem; // released by the acknowledgement awaited
    uint8_t src_rev_id;
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;
    KovaThreadId thread; // the power thread, which never waits on its own queue
    uint32_t dropped;    // events the power thread found no room for in its own queue
};

// Builds a frame into buf (PD_FRAME_MAX bytes) with the sink's current header fields; returns
// its length.
typedef size_t (*PdFrameBuild)(uint8_t* buf, const PowerUsbPd* pd, const void* arg);

// Power thread: the message id counter starts again (attach, hard reset).
void pd_ucpd_reset_msg_id(PowerUsbPd* pd);

// Port (power_usb_pd_ucpd.cpp), power thread. Starts UCPD1 with the sink's interrupt callbacks.
void pd_ucpd_start(PowerUsbPd* pd);
// Listens on pd->cc_line with receive DMA into rx_msg.
void pd_ucpd_attach(PowerUsbPd* pd);
// Takes the transmitter (tx_idle_sem, waiting for ever), waits for the acknowledgement of the
// message before it (at most a little over tReceive), then builds the frame into tx_buf with
// `build` and sends it on `ord_set` (only PdOrdSetSOP0: another is "kova_assert failed").
void ucpd_transmit(PowerUsbPd* pd, uint8_t ord_set, PdFrameBuild build, const void* arg);
