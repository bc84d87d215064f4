// The sink's side of UCPD1: set-up, the CC lines, the interrupt, and frames in and out through
// RXDR and TXDR.
#include <hal/kova_hal_interrupt.h>
#include <kova/core/check.h>
#include <kova/core/critical.h>

#include "gpio.h"
#include "pwr.h"
#include "rcc.h"
#include "ucpd.h"

#include "power_usb_pd_i.h"

#define PD_RX_IRQS (UCPD_SR_RXNE | UCPD_SR_RXORDDET | UCPD_SR_RXMSGEND | UCPD_SR_RXOVR)
#define PD_TX_IRQS (UCPD_SR_TXIS | UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT)
#define PD_TYPEC_IRQS (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2)
#define PD_CC_PIN_A 15u // UCPD1_CC1 on PA15
#define PD_CC_PIN_B 15u // UCPD1_CC2 on PB15
// The first Type-C event follows enabling the lines within a debounce time.
#define PD_TYPEC_WAIT_LIMIT 100000u

static void pd_pin_analog(GPIO_Type* port, uint32_t pin) {
    KOVA_CRITICAL_ENTER();
    port->MODER = port->MODER | (GPIO_MODER_ANALOG << (2u * pin));
    KOVA_CRITICAL_EXIT();
}

static void pd_ucpd_isr_tx(PowerUsbPd* pd, uint32_t sr) {
    if (sr & UCPD_SR_TXIS) {
        if (pd->tx_ptr && pd->tx_pos < pd->tx_total)
            UCPD1->TXDR = pd->tx_ptr[pd->tx_pos++];
    }
    uint32_t ended =
        sr & (UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT | UCPD_SR_TXUND);
    if (ended) {
        UCPD1->ICR = ended;
        pd->tx_ptr = NULL;
        // A discarded or aborted message is dropped: the transmitter must be free again for the
        // next one, which waits on the semaphore without a time limit. A GoodCRC that found the
        // semaphore free took it too; releasing a free one changes nothing.
        if (sr & (UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT))
            kova_semaphore_release(pd->tx_idle_sem);
    }
}

static void pd_ucpd_start_tx(PowerUsbPd* pd, const uint8_t* data, uint8_t len) {
    pd->tx_ptr = data;
    pd->tx_pos = 0;
    pd->tx_total = len;
    UCPD1->TX_ORDSETR = UCPD_ORDSET_SOP;
    UCPD1->TX_PAYSZR = len;
    UCPD1->CR = UCPD1->CR | UCPD_CR_TXSEND;
}

static void pd_ucpd_isr_rx(PowerUsbPd* pd, uint32_t sr) {
    if (sr & UCPD_SR_RXORDDET) {
        UCPD1->ICR = UCPD_SR_RXORDDET;
        pd->rx_irq_ord_set = (uint8_t)(UCPD1->RX_ORDSETR & UCPD_RX_ORDSETR_RXORDSET_MASK);
        pd->rx_len = 0;
    }
    if (sr & UCPD_SR_RXNE) {
        uint8_t byte = (uint8_t)UCPD1->RXDR;
        if (pd->rx_len < PD_FRAME_MAX)
            pd->rx_msg.rx_done.data[pd->rx_len] = byte;
        pd->rx_len++;
    }
    if (!(sr & UCPD_SR_RXMSGEND))
        return;
    UCPD1->ICR = UCPD_SR_RXMSGEND | UCPD_SR_RXOVR;
    uint16_t header = (uint16_t)(pd->rx_msg.rx_done.data[0] | (pd->rx_msg.rx_done.data[1] << 8));
    // The frame as received holds its CRC; anything but header, objects and CRC is not a message.
    uint32_t expected = 2u + 4u * PD_HEADER_OBJECTS(header) + 4u;
    if ((sr & (UCPD_SR_RXERR | UCPD_SR_RXOVR)) || pd->rx_len != expected) {
        PdMessage error = {};
        error.event = PdEventIdRxError;
        kova_message_queue_put(pd->message_queue, &error, 0);
    } else {
        pd->rx_msg.event = PdEventIdRxDone;
        pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
        bool posted = kova_message_queue_put(pd->message_queue, &pd->rx_msg, 0) == KovaStatusOk;
        uint8_t rev = pd->src_rev_id;
        if (posted && pd->rx_irq_ord_set == PdOrdSetSOP0 && pd_is_ack_required(header, &rev)) {
            pd->src_rev_id = rev;
            kova_semaphore_acquire(pd->tx_idle_sem, 0); // tried, and sent in any case
            pd_frame_good_crc(pd->ack_buf, pd->src_rev_id, (uint8_t)PD_HEADER_ID(header));
            pd_ucpd_start_tx(pd, pd->ack_buf, 2);
        }
    }
    pd->rx_len = 0;
}

static void pd_ucpd_isr(void* context) {
    PowerUsbPd* pd = (PowerUsbPd*)context;
    uint32_t sr = UCPD1->SR & (UCPD1->IMR | UCPD_SR_RXERR);
    if (sr & PD_TYPEC_IRQS) {
        UCPD1->ICR = sr & PD_TYPEC_IRQS;
        uint32_t state = UCPD1->SR;
        UCPD1->CR = UCPD1->CR | UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS;
        uint8_t cc1 = (uint8_t)((state >> UCPD_SR_VSTATE_CC1_SHIFT) & UCPD_SR_VSTATE_MASK);
        uint8_t cc2 = (uint8_t)((state >> UCPD_SR_VSTATE_CC2_SHIFT) & UCPD_SR_VSTATE_MASK);
        if (cc1 != pd->cc_irq_last[0] || cc2 != pd->cc_irq_last[1]) {
            pd->cc_irq_last[0] = cc1;
            pd->cc_irq_last[1] = cc2;
            PdMessage msg = {};
            msg.event = PdEventIdCCState;
            msg.cc_state.cc1 = cc1;
            msg.cc_state.cc2 = cc2;
            kova_message_queue_put(pd->message_queue, &msg, 0);
        }
    }
    if (sr & UCPD_SR_RXHRSTDET) {
        UCPD1->ICR = UCPD_SR_RXHRSTDET;
        PdMessage msg = {};
        msg.event = PdEventIdHrst;
        kova_message_queue_put(pd->message_queue, &msg, 0);
    }
    if (sr & UCPD_SR_HRSTSENT)
        UCPD1->ICR = UCPD_SR_HRSTSENT;
    pd_ucpd_isr_rx(pd, sr);
    pd_ucpd_isr_tx(pd, sr);
}

void pd_ucpd_start(PowerUsbPd* pd) {
    pd_pin_analog(GPIOA, PD_CC_PIN_A);
    pd_pin_analog(GPIOB, PD_CC_PIN_B);
    KOVA_CRITICAL_ENTER();
    RCC->APB1ENR2 = RCC->APB1ENR2 | RCC_APB1ENR2_UCPD1EN;
    RCC->AHB1ENR = RCC->AHB1ENR | RCC_AHB1ENR_CRCEN;
    KOVA_CRITICAL_EXIT();

    UCPD1->CFGR1 = 0;
    UCPD1->CFGR1 = (13u << UCPD_CFGR1_HBITCLKDIV_SHIFT) | (14u << UCPD_CFGR1_IFRGAP_SHIFT) |
                   (9u << UCPD_CFGR1_TRANSWIN_SHIFT) | (1u << UCPD_CFGR1_PSC_SHIFT) |
                   UCPD_CFGR1_RXORDSETEN_SOP | UCPD_CFGR1_RXORDSETEN_HRST;
    UCPD1->CR = UCPD1->CR & ~UCPD_CR_FRSRXEN;
    UCPD1->IMR = PD_TYPEC_IRQS | UCPD_SR_RXHRSTDET;
    PWR->UCPDR = PWR->UCPDR | PWR_UCPDR_DBDIS;
    UCPD1->CFGR1 = UCPD1->CFGR1 | UCPD_CFGR1_UCPDEN;
    UCPD1->CR = UCPD1->CR | UCPD_CR_CCENABLE_CC1 | UCPD_CR_CCENABLE_CC2;
    UCPD1->CR = UCPD1->CR | UCPD_CR_ANAMODE;

    uint32_t polls = 0;
    while (!(UCPD1->SR & PD_TYPEC_IRQS)) {
        if (++polls > PD_TYPEC_WAIT_LIMIT)
            kova_crash("UCPD: no Type-C event");
    }
    UCPD1->ICR = PD_TYPEC_IRQS;
    kova_hal_interrupt_set_isr_ex(
        KovaHalInterruptIdUCPD1, KovaHalInterruptPriorityHighest, pd_ucpd_isr, pd);
}

void pd_ucpd_read_cc(uint8_t* cc1, uint8_t* cc2) {
    uint32_t state = UCPD1->SR;
    *cc1 = (uint8_t)((state >> UCPD_SR_VSTATE_CC1_SHIFT) & UCPD_SR_VSTATE_MASK);
    *cc2 = (uint8_t)((state >> UCPD_SR_VSTATE_CC2_SHIFT) & UCPD_SR_VSTATE_MASK);
}

void pd_ucpd_detectors_enable(bool enabled) {
    KOVA_CRITICAL_ENTER();
    if (enabled)
        UCPD1->CR = UCPD1->CR & ~(UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS);
    else
        UCPD1->CR = UCPD1->CR | UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS;
    KOVA_CRITICAL_EXIT();
}

void pd_ucpd_attach(PowerUsbPd* pd, uint8_t line) {
    KOVA_CRITICAL_ENTER();
    uint32_t cr = UCPD1->CR & ~UCPD_CR_PHYCCSEL;
    if (line == 2)
        cr |= UCPD_CR_PHYCCSEL;
    UCPD1->CR = cr;
    pd->tx_msg_id = 0;
    pd->src_rev_id = PdRevision30;
    pd->rx_len = 0;
    UCPD1->CR = UCPD1->CR | UCPD_CR_PHYRXEN;
    UCPD1->IMR = UCPD1->IMR | PD_RX_IRQS | PD_TX_IRQS;
    KOVA_CRITICAL_EXIT();
}

void pd_ucpd_detach(PowerUsbPd* pd) {
    (void)pd;
    KOVA_CRITICAL_ENTER();
    UCPD1->CR = UCPD1->CR & ~UCPD_CR_PHYRXEN;
    UCPD1->IMR = UCPD1->IMR & ~(PD_RX_IRQS | PD_TX_IRQS);
    KOVA_CRITICAL_EXIT();
}

void pd_ucpd_send_hard_reset(void) {
    KOVA_CRITICAL_ENTER();
    UCPD1->CR = UCPD1->CR | UCPD_CR_TXHRST;
    KOVA_CRITICAL_EXIT();
}

void ucpd_transmit(PowerUsbPd* pd, uint32_t ord_set, uint8_t len) {
    kova_assert(ord_set == UCPD_ORDSET_SOP);
    kova_check(kova_semaphore_acquire(pd->tx_idle_sem, KovaWaitForever) == KovaStatusOk);
    pd->tx_ord_set = ord_set;
    pd->tx_len = len;
    KOVA_CRITICAL_ENTER();
    pd_ucpd_start_tx(pd, pd->tx_buf, len);
    KOVA_CRITICAL_EXIT();
}
