// UCPD1: set-up, the CC lines, attach and detach, and frames handed to the transmitter.
#include <hal/ucpd/kova_hal_ucpd.h>

#include <hal/dma/kova_hal_dma.h>
#include <hal/kova_hal_interrupt.h>
#include <kova/core/check.h>
#include <kova/core/critical.h>

#include "gpdma.h"
#include "gpio.h"
#include "memmap.h"
#include "pwr.h"
#include "rcc.h"
#include "ucpd.h"

#include "kova_hal_ucpd_internal.h"

#define KOVA_HAL_UCPD_RX_IRQS (UCPD_SR_RXORDDET | UCPD_SR_RXMSGEND)
#define KOVA_HAL_UCPD_TX_IRQS (UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT)
#define KOVA_HAL_UCPD_TYPEC_IRQS (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2)
#define KOVA_HAL_UCPD_CC_PIN 15u // UCPD1_CC1 on PA15, UCPD1_CC2 on PB15
// The first Type-C event follows enabling the lines within a debounce time.
#define KOVA_HAL_UCPD_TYPEC_WAIT_LIMIT 100000u

KovaHalUcpd kova_hal_ucpd;

static void kova_hal_ucpd_pin_analog(GPIO_Type* port, uint32_t pin) {
    KOVA_CRITICAL_ENTER();
    port->MODER = port->MODER | (GPIO_MODER_ANALOG << (2u * pin));
    KOVA_CRITICAL_EXIT();
}

void kova_hal_ucpd_rx_arm(void) {
    GPDMA_Channel_Type* ch = GPDMA1_CHANNEL(kova_hal_ucpd.rx_channel);
    ch->CTR1 = GPDMA_CTR1_DINC;
    ch->CTR2 = GPDMA_REQUEST_UCPD1_RX;
    ch->CSAR = (uint32_t)(uintptr_t)&UCPD1->RXDR;
    ch->CDAR = MEMMAP_DMA_ADDRESS(kova_hal_ucpd.rx_buffer);
    ch->CBR1 = kova_hal_ucpd.rx_size;
    ch->CCR = GPDMA_CCR_PRIO_HIGH | GPDMA_CCR_EN;
}

static void kova_hal_ucpd_tx_start(const KovaHalUcpdFrame* frame) {
    kova_hal_ucpd.on_wire = *frame;
    kova_hal_ucpd.busy = true;
    GPDMA_Channel_Type* ch = GPDMA1_CHANNEL(kova_hal_ucpd.tx_channel);
    ch->CTR1 = GPDMA_CTR1_SINC;
    ch->CTR2 = GPDMA_REQUEST_UCPD1_TX | GPDMA_CTR2_DREQ;
    ch->CSAR = MEMMAP_DMA_ADDRESS(frame->data);
    ch->CDAR = (uint32_t)(uintptr_t)&UCPD1->TXDR;
    ch->CBR1 = frame->len;
    ch->CCR = GPDMA_CCR_PRIO_HIGH | GPDMA_CCR_EN;
    UCPD1->TX_ORDSETR = UCPD_ORDSET_SOP;
    UCPD1->TX_PAYSZR = frame->len;
    UCPD1->CR = UCPD1->CR | UCPD_CR_TXSEND;
}

void kova_hal_ucpd_tx_next(void) {
    if (kova_hal_ucpd.busy)
        return;
    if (kova_hal_ucpd.has_retry && kova_hal_ucpd.retry_due) {
        kova_hal_ucpd.has_retry = false;
        kova_hal_ucpd_tx_start(&kova_hal_ucpd.retry);
    } else if (kova_hal_ucpd.has_waiting) {
        kova_hal_ucpd.has_waiting = false;
        kova_hal_ucpd_tx_start(&kova_hal_ucpd.waiting);
    }
}

void kova_hal_ucpd_tx_forget(bool* has, const KovaHalUcpdFrame* frame) {
    if (!*has)
        return;
    *has = false;
    if (frame->flags & KovaHalUcpdTxNotify)
        kova_hal_ucpd.callbacks->tx_end(kova_hal_ucpd.context);
}

void kova_hal_ucpd_tx_drop_queued(void) {
    kova_hal_ucpd_tx_forget(&kova_hal_ucpd.has_retry, &kova_hal_ucpd.retry);
    kova_hal_ucpd_tx_forget(&kova_hal_ucpd.has_waiting, &kova_hal_ucpd.waiting);
}

void kova_hal_ucpd_start(const KovaHalUcpdCallbacks* callbacks, void* context) {
    kova_assert(callbacks);
    kova_check(!kova_hal_ucpd.started);
    kova_hal_ucpd = {};
    kova_hal_ucpd.callbacks = callbacks;
    kova_hal_ucpd.context = context;
    kova_hal_ucpd.started = true;
    kova_hal_ucpd_pin_analog(GPIOA, KOVA_HAL_UCPD_CC_PIN);
    kova_hal_ucpd_pin_analog(GPIOB, KOVA_HAL_UCPD_CC_PIN);
    KOVA_CRITICAL_ENTER();
    RCC->APB1ENR2 = RCC->APB1ENR2 | RCC_APB1ENR2_UCPD1EN;
    RCC->AHB1ENR = RCC->AHB1ENR | RCC_AHB1ENR_CRCEN;
    KOVA_CRITICAL_EXIT();

    UCPD1->CFGR1 = 0;
    UCPD1->CFGR1 = (13u << UCPD_CFGR1_HBITCLKDIV_SHIFT) | (14u << UCPD_CFGR1_IFRGAP_SHIFT) |
                   (9u << UCPD_CFGR1_TRANSWIN_SHIFT) | (1u << UCPD_CFGR1_PSC_SHIFT) |
                   UCPD_CFGR1_RXORDSETEN_SOP | UCPD_CFGR1_RXORDSETEN_HRST;
    UCPD1->CR = UCPD1->CR & ~UCPD_CR_FRSRXEN;
    kova_hal_ucpd.rx_channel = kova_hal_dma_channel_alloc();
    kova_hal_ucpd.tx_channel = kova_hal_dma_channel_alloc();
    UCPD1->IMR = KOVA_HAL_UCPD_TYPEC_IRQS | UCPD_SR_RXHRSTDET;
    PWR->UCPDR = PWR->UCPDR | PWR_UCPDR_DBDIS;
    UCPD1->CFGR1 = UCPD1->CFGR1 | UCPD_CFGR1_UCPDEN;
    UCPD1->CR = UCPD1->CR | UCPD_CR_CCENABLE_CC1 | UCPD_CR_CCENABLE_CC2;
    UCPD1->CR = UCPD1->CR | UCPD_CR_ANAMODE;
    UCPD1->CFGR1 = UCPD1->CFGR1 | UCPD_CFGR1_RXDMAEN | UCPD_CFGR1_TXDMAEN;

    uint32_t polls = 0;
    while (!(UCPD1->SR & KOVA_HAL_UCPD_TYPEC_IRQS)) {
        if (++polls > KOVA_HAL_UCPD_TYPEC_WAIT_LIMIT)
            kova_crash("UCPD: no Type-C event");
    }
    UCPD1->ICR = KOVA_HAL_UCPD_TYPEC_IRQS;
    kova_hal_interrupt_set_isr_ex(
        KovaHalInterruptIdUCPD1, KovaHalInterruptPriorityHighest, kova_hal_ucpd_isr, NULL);
}

void kova_hal_ucpd_read_cc(uint8_t* cc1, uint8_t* cc2) {
    uint32_t state = UCPD1->SR;
    *cc1 = (uint8_t)((state >> UCPD_SR_VSTATE_CC1_SHIFT) & UCPD_SR_VSTATE_MASK);
    *cc2 = (uint8_t)((state >> UCPD_SR_VSTATE_CC2_SHIFT) & UCPD_SR_VSTATE_MASK);
}

void kova_hal_ucpd_detectors_enable(bool enabled) {
    KOVA_CRITICAL_ENTER();
    if (enabled)
        UCPD1->CR = UCPD1->CR & ~(UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS);
    else
        UCPD1->CR = UCPD1->CR | UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_ucpd_attach(uint8_t line, uint8_t* buffer, uint32_t size) {
    kova_assert(buffer && size > 0);
    KOVA_CRITICAL_ENTER();
    uint32_t cr = UCPD1->CR & ~UCPD_CR_PHYCCSEL;
    if (line == 2)
        cr |= UCPD_CR_PHYCCSEL;
    UCPD1->CR = cr;
    kova_hal_ucpd.rx_buffer = buffer;
    kova_hal_ucpd.rx_size = size;
    kova_hal_dma_channel_stop(kova_hal_ucpd.rx_channel);
    kova_hal_ucpd_rx_arm();
    UCPD1->CR = UCPD1->CR | UCPD_CR_PHYRXEN;
    UCPD1->IMR = UCPD1->IMR | KOVA_HAL_UCPD_RX_IRQS | KOVA_HAL_UCPD_TX_IRQS;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_ucpd_detach(void) {
    KOVA_CRITICAL_ENTER();
    UCPD1->CR = UCPD1->CR & ~UCPD_CR_PHYRXEN;
    kova_hal_dma_channel_stop(kova_hal_ucpd.rx_channel);
    UCPD1->IMR = UCPD1->IMR & ~(KOVA_HAL_UCPD_RX_IRQS | KOVA_HAL_UCPD_TX_IRQS);
    kova_hal_ucpd_tx_drop_queued();
    KOVA_CRITICAL_EXIT();
}

void kova_hal_ucpd_send_hard_reset(void) {
    KOVA_CRITICAL_ENTER();
    UCPD1->CR = UCPD1->CR | UCPD_CR_TXHRST;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_ucpd_transmit(const uint8_t* data, uint8_t len, uint32_t flags) {
    kova_assert(data && len > 0);
    KovaHalUcpdFrame frame = {data, len, flags};
    KOVA_CRITICAL_ENTER();
    if (kova_hal_ucpd.busy) {
        kova_check(!kova_hal_ucpd.has_waiting);
        kova_hal_ucpd.waiting = frame;
        kova_hal_ucpd.has_waiting = true;
    } else {
        kova_hal_ucpd_tx_start(&frame);
    }
    KOVA_CRITICAL_EXIT();
}
