// The UCPD1 interrupt: Type-C events, hard resets, and the ends of frames in both directions.
#include <hal/dma/kova_hal_dma.h>

#include "ucpd.h"

#include "kova_hal_ucpd_internal.h"

static void kova_hal_ucpd_isr_typec(void) {
    UCPD1->CR = UCPD1->CR | UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS;
    uint8_t cc1, cc2;
    kova_hal_ucpd_read_cc(&cc1, &cc2);
    kova_hal_ucpd.callbacks->cc_event(cc1, cc2, kova_hal_ucpd.context);
}

// Before the receive end: a frame the line discarded goes again once the line is quiet.
static void kova_hal_ucpd_isr_tx_end(uint32_t sr) {
    UCPD1->ICR = sr & (UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT | UCPD_SR_TXUND);
    kova_hal_dma_channel_stop(kova_hal_ucpd.tx_channel);
    kova_hal_ucpd.busy = false;
    bool ended = true;
    if ((sr & UCPD_SR_TXMSGDISC) && (kova_hal_ucpd.on_wire.flags & KovaHalUcpdTxResend)) {
        // Nothing of it reached the wire; only one frame is ever on it, so the slot is free.
        kova_hal_ucpd.retry = kova_hal_ucpd.on_wire;
        kova_hal_ucpd.has_retry = true;
        kova_hal_ucpd.retry_due = false;
        return;
    }
    kova_hal_ucpd.retry_due = !(sr & UCPD_SR_TXMSGDISC);
    kova_hal_ucpd_tx_forget(&ended, &kova_hal_ucpd.on_wire);
}

static void kova_hal_ucpd_isr_rx_end(void) {
    UCPD1->ICR = UCPD_SR_RXMSGEND;
    KovaHalUcpdRx rx;
    // Stopped before the frame is handed on, so that the next frame cannot write into it.
    rx.stored = kova_hal_ucpd.rx_size - kova_hal_dma_channel_stop(kova_hal_ucpd.rx_channel);
    rx.size = UCPD1->RX_PAYSZR;
    rx.ord_set = kova_hal_ucpd.rx_ord_set;
    uint32_t status = UCPD1->SR;
    rx.error = (status & UCPD_SR_RXERR) != 0;
    rx.overrun = (status & UCPD_SR_RXOVR) != 0;
    UCPD1->ICR = UCPD_SR_RXOVR | UCPD_SR_RXERR;
    kova_hal_ucpd.retry_due = true;
    kova_hal_ucpd.callbacks->rx_end(&rx, kova_hal_ucpd.context);
    kova_hal_ucpd_rx_arm();
}

void kova_hal_ucpd_isr(void* context) {
    (void)context;
    uint32_t sr = UCPD1->SR & UCPD1->IMR;
    if (sr & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2)) {
        UCPD1->ICR = sr & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2);
        kova_hal_ucpd_isr_typec();
    }
    if (sr & UCPD_SR_RXHRSTDET) {
        UCPD1->ICR = UCPD_SR_RXHRSTDET;
        kova_hal_ucpd_tx_drop_queued();
        kova_hal_ucpd.callbacks->hard_reset(kova_hal_ucpd.context);
    }
    if (sr & UCPD_SR_HRSTSENT)
        UCPD1->ICR = UCPD_SR_HRSTSENT;
    if (sr & UCPD_SR_RXORDDET) {
        UCPD1->ICR = UCPD_SR_RXORDDET;
        kova_hal_ucpd.rx_ord_set = (uint8_t)(UCPD1->RX_ORDSETR & UCPD_RX_ORDSETR_RXORDSET_MASK);
    }
    if (sr & (UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT))
        kova_hal_ucpd_isr_tx_end(sr);
    if (sr & UCPD_SR_RXMSGEND)
        kova_hal_ucpd_isr_rx_end();
    kova_hal_ucpd_tx_next();
}
