// The sink's side of UCPD1: what its interrupt does with Type-C events, hard resets and frames,
// and the transmitter taken before a frame is built.
#include <hal/ucpd/kova_hal_ucpd.h>
#include <kova/core/check.h>
#include <kova/core/critical.h>

#include "power_usb_pd_i.h"

// tReceive (at most 1.1 ms) after the message has left, plus the GoodCRC's own time on the
// wire, in whole ticks.
#define PD_ACK_WAIT_TICKS 3u

static void pd_ucpd_cc_event(uint8_t cc1, uint8_t cc2, void* context) {
    PowerUsbPd* pd = (PowerUsbPd*)context;
    if (cc1 == pd->cc_irq_last[0] && cc2 == pd->cc_irq_last[1])
        return;
    pd->cc_irq_last[0] = cc1;
    pd->cc_irq_last[1] = cc2;
    PdMessage msg = {};
    msg.event = PdEventIdCCState;
    msg.cc_state.cc1 = cc1;
    msg.cc_state.cc2 = cc2;
    kova_message_queue_put(pd->message_queue, &msg, 0);
}

static void pd_ucpd_hard_reset(void* context) {
    PowerUsbPd* pd = (PowerUsbPd*)context;
    PdMessage msg = {};
    msg.event = PdEventIdHrst;
    kova_message_queue_put(pd->message_queue, &msg, 0);
}

// A GoodCRC for the message awaiting one moves the message id on and frees the next message.
static void pd_ucpd_rx_ack(PowerUsbPd* pd, uint16_t header) {
    if (!pd->tx_awaiting_ack || PD_HEADER_TYPE(header) != PdMsgGoodCrc ||
        PD_HEADER_OBJECTS(header) != 0 || PD_HEADER_ID(header) != pd->tx_msg_id)
        return;
    pd->tx_msg_id = (uint8_t)((pd->tx_msg_id + 1u) % 8u);
    pd->tx_awaiting_ack = false;
    kova_semaphore_release(pd->tx_ack_sem);
}

static void pd_ucpd_rx_end(const KovaHalUcpdRx* rx, void* context) {
    PowerUsbPd* pd = (PowerUsbPd*)context;
    const uint8_t* data = pd->rx_msg.rx_done.data;
    uint16_t header = (uint16_t)(data[0] | (data[1] << 8));
    PdRxVerdict verdict = pd_rx_verdict(header, rx->error, rx->size, rx->stored, rx->overrun);
    if (verdict != PdRxWhole) {
        PdMessage lost = {};
        lost.event = verdict == PdRxError ? PdEventIdRxError : PdEventIdRxLate;
        kova_message_queue_put(pd->message_queue, &lost, 0);
        return;
    }
    if (rx->ord_set == PdOrdSetSOP0)
        pd_ucpd_rx_ack(pd, header);
    pd->rx_irq_ord_set = rx->ord_set;
    pd->rx_msg.event = PdEventIdRxDone;
    pd->rx_msg.rx_done.ord_set_type = rx->ord_set;
    bool posted = kova_message_queue_put(pd->message_queue, &pd->rx_msg, 0) == KovaStatusOk;
    uint8_t rev = pd->src_rev_id;
    if (posted && rx->ord_set == PdOrdSetSOP0 && pd_is_ack_required(header, &rev)) {
        pd->src_rev_id = rev;
        // Tried, and sent in any case: the acknowledgement is due within a millisecond. When the
        // thread holds the transmitter its frame waits for this one; and a GoodCRC the line
        // discarded is not sent again, as the source repeats its message instead.
        bool took = kova_semaphore_acquire(pd->tx_idle_sem, 0) == KovaStatusOk;
        pd_frame_good_crc(pd->ack_buf, pd->src_rev_id, (uint8_t)PD_HEADER_ID(header));
        kova_hal_ucpd_transmit(pd->ack_buf, 2, took ? (uint32_t)KovaHalUcpdTxNotify : 0u);
    }
}

static void pd_ucpd_tx_end(void* context) {
    kova_semaphore_release(((PowerUsbPd*)context)->tx_idle_sem);
}

static const KovaHalUcpdCallbacks pd_ucpd_callbacks = {
    pd_ucpd_cc_event,
    pd_ucpd_hard_reset,
    pd_ucpd_rx_end,
    pd_ucpd_tx_end,
};

void pd_ucpd_start(PowerUsbPd* pd) {
    kova_hal_ucpd_start(&pd_ucpd_callbacks, pd);
}

void pd_ucpd_reset_msg_id(PowerUsbPd* pd) {
    KOVA_CRITICAL_ENTER();
    pd->tx_msg_id = 0;
    pd->tx_awaiting_ack = false;
    KOVA_CRITICAL_EXIT();
    kova_semaphore_acquire(pd->tx_ack_sem, 0); // one that came meanwhile is for the old count
}

void pd_ucpd_attach(PowerUsbPd* pd) {
    pd_ucpd_reset_msg_id(pd);
    pd->src_rev_id = PdRevision30;
    kova_hal_ucpd_attach(pd->cc_line, pd->rx_msg.rx_done.data, PD_FRAME_MAX);
}

void ucpd_transmit(PowerUsbPd* pd, uint8_t ord_set, PdFrameBuild build, const void* arg) {
    kova_assert(ord_set == PdOrdSetSOP0);
    kova_check(kova_semaphore_acquire(pd->tx_idle_sem, KovaWaitForever) == KovaStatusOk);
    if (pd->tx_awaiting_ack &&
        kova_semaphore_acquire(pd->tx_ack_sem, PD_ACK_WAIT_TICKS) != KovaStatusOk) {
        // Unacknowledged: the id stays, and the source takes the next message as a retry of
        // this one if it did receive it.
        KOVA_CRITICAL_ENTER();
        pd->tx_awaiting_ack = false;
        KOVA_CRITICAL_EXIT();
        kova_semaphore_acquire(pd->tx_ack_sem, 0);
    }
    // Built only now that the transmitter is ours: the frame before may have been going out of
    // this same buffer until a moment ago.
    pd->tx_ord_set = ord_set;
    pd->tx_len = (uint8_t)build(pd->tx_buf, pd, arg);
    // The acknowledgement of an earlier message that nobody waited for must not count for this one.
    kova_semaphore_acquire(pd->tx_ack_sem, 0);
    pd->tx_awaiting_ack = true;
    kova_hal_ucpd_transmit(pd->tx_buf, pd->tx_len, KovaHalUcpdTxNotify | KovaHalUcpdTxResend);
}
