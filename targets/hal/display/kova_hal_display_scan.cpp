// The row scan's peripherals: TIM5 cuts time into 18 us slots; at each update a circular one-node
// GPDMA list moves the next shift-register byte into SPI2, TIM5 channel 2 latches the shift
// registers and the update triggers TIM8's burst of 138 grey-scale clocks. At the end of a whole
// cycle the list's interrupt (when armed) opens TIM5's compare-1 interrupt: the sync point.
#include <hal/display/kova_hal_display_front.h>

#include <hal/dma/kova_hal_dma.h>
#include <hal/gpio/kova_hal_gpio_pins.h>
#include <hal/kova_hal_interrupt.h>
#include <kova/core/check.h>

#include "gpdma.h"
#include "memmap.h"
#include "rcc.h"
#include "spi.h"
#include "tim.h"

// One linked-list node: the block size, the source and the link to itself.
typedef struct {
    uint32_t cbr1;
    uint32_t csar;
    uint32_t cllr;
} KovaHalDisplayScanNode;

typedef struct {
    alignas(4) KovaHalDisplayScanNode dma_link_node;
    uint32_t dma_channel;
    KovaHalDisplayFrontCallback sync;
    void* context;
} KovaHalDisplayScan;

static KovaHalDisplayScan kova_hal_display_scan;

static void kova_hal_display_scan_dma_isr(void* context) {
    (void)context;
    GPDMA_Channel_Type* ch = GPDMA1_CHANNEL(kova_hal_display_scan.dma_channel);
    if (!(ch->CSR & GPDMA_CSR_TCF))
        return;
    ch->CFCR = GPDMA_CFCR_TCF;
    // One-shot: the next sync point is armed by the next send.
    ch->CCR = ch->CCR & ~GPDMA_CCR_TCIE;
    TIM5->SR = ~TIM_SR_CC1IF;
    TIM5->DIER = TIM5->DIER | TIM_DIER_CC1IE;
}

static void kova_hal_display_scan_timer_isr(void* context) {
    (void)context;
    TIM5->SR = ~TIM_SR_CC1IF;
    kova_hal_display_scan.sync(kova_hal_display_scan.context);
    TIM5->DIER = TIM5->DIER & ~TIM_DIER_CC1IE;
}

static void kova_hal_display_scan_pins(bool on) {
    if (!on) {
        const KovaHalGpioPin* pins[] = {
            &gpio_front_display_scan_sdi,
            &gpio_front_display_scan_clk,
            &gpio_front_display_scan_latch,
            &gpio_front_display_gclk};
        for (const KovaHalGpioPin* pin : pins)
            kova_hal_gpio_init(pin, KovaHalGpioModeInput, KovaHalGpioPullNo, KovaHalGpioSpeedLow);
        return;
    }
    kova_hal_gpio_init_ex(
        &gpio_front_display_scan_latch,
        KovaHalGpioModeAltFunctionPushPull,
        KovaHalGpioPullNo,
        KovaHalGpioSpeedMedium,
        2);
    kova_hal_gpio_init_ex(
        &gpio_front_display_gclk,
        KovaHalGpioModeAltFunctionPushPull,
        KovaHalGpioPullNo,
        KovaHalGpioSpeedHigh,
        3);
    kova_hal_gpio_init_ex(
        &gpio_front_display_scan_clk,
        KovaHalGpioModeAltFunctionPushPull,
        KovaHalGpioPullNo,
        KovaHalGpioSpeedMedium,
        5);
    kova_hal_gpio_init_ex(
        &gpio_front_display_scan_sdi,
        KovaHalGpioModeAltFunctionPushPull,
        KovaHalGpioPullNo,
        KovaHalGpioSpeedMedium,
        3);
}

static void kova_hal_display_scan_timers_init(void) {
    RCC->APB1ENR1 |= RCC_APB1ENR1_TIM5EN;
    RCC->APB2ENR |= RCC_APB2ENR_TIM8EN;
    // Scan timer: 10 MHz counts, 180 a slot; channel 1 toggles at 170 (the sync point), channel 2
    // pulses the shift registers' latch from 176; the update is the trigger output.
    TIM5->CR1 = 0;
    TIM5->PSC = 15;
    TIM5->ARR = 179;
    TIM5->CCMR1 =
        (TIM_CCMR_OC_TOGGLE << TIM_CCMR1_OC1M_SHIFT) | (TIM_CCMR_OC_PWM1 << TIM_CCMR1_OC2M_SHIFT);
    TIM5->CCR1 = 170;
    TIM5->CCR2 = 176;
    TIM5->CCER = TIM_CCER_CC1E | TIM_CCER_CC1P | TIM_CCER_CC2E | TIM_CCER_CC2P;
    TIM5->CR2 = TIM_CR2_MMS_UPDATE;
    TIM5->DIER = TIM_DIER_UDE;
    TIM5->EGR = TIM_EGR_UG;
    TIM5->SR = 0;
    kova_hal_interrupt_set_isr_ex(
        KovaHalInterruptIdTim5,
        KovaHalInterruptPriorityNormal,
        kova_hal_display_scan_timer_isr,
        NULL);
    // Grey-scale clock: 8 MHz, one burst of 138 pulses per trigger from the scan timer.
    TIM8->CR1 = TIM_CR1_OPM;
    TIM8->PSC = 9;
    TIM8->ARR = 1;
    TIM8->RCR = 137;
    TIM8->SMCR = TIM_SMCR_SMS_TRIGGER | (1u << 20); // trigger selection 8: TS[4:3] = 01
    TIM8->CCMR2 = TIM_CCMR_OC_PWM1 << TIM_CCMR2_OC4M_SHIFT;
    TIM8->CCR4 = 1;
    TIM8->CCER = TIM_CCER_CC4NE | TIM_CCER_CC4NP;
    TIM8->BDTR = TIM_BDTR_MOE;
}

static void kova_hal_display_scan_spi_init(uint8_t first_byte) {
    RCC->APB1ENR1 |= RCC_APB1ENR1_SPI2EN;
    SPI2->CR1 = 0;
    SPI2->CFG1 = SPI_CFG1_DSIZE_8BIT | SPI_CFG1_MBR_DIV8 | SPI_CFG1_TXDMAEN;
    SPI2->CFG2 = SPI_CFG2_MASTER | SPI_CFG2_COMM_TRANSMITTER | SPI_CFG2_SSM;
    SPI2->CR1 = SPI_CR1_SSI;
    SPI2->CR2 = 0;
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_CSTART;
    *reinterpret_cast<KovaReg8*>(&SPI2->TXDR) = first_byte;
}

static void kova_hal_display_scan_dma_init(const uint8_t* table, uint32_t slots) {
    KovaHalDisplayScan* scan = &kova_hal_display_scan;
    scan->dma_channel = kova_hal_dma_channel_alloc();
    uint32_t node = MEMMAP_DMA_ADDRESS(&scan->dma_link_node);
    uint32_t link = GPDMA_CLLR_UB1 | GPDMA_CLLR_USA | GPDMA_CLLR_ULL | (node & GPDMA_CLLR_LA_MASK);
    scan->dma_link_node.cbr1 = slots;
    scan->dma_link_node.csar = MEMMAP_DMA_ADDRESS(table);
    scan->dma_link_node.cllr = link;

    GPDMA_Channel_Type* ch = GPDMA1_CHANNEL(scan->dma_channel);
    ch->CLBAR = node & 0xFFFF0000u;
    ch->CTR1 = GPDMA_CTR1_SINC;
    ch->CTR2 = GPDMA_REQUEST_TIM5_UP;
    ch->CBR1 = slots;
    ch->CSAR = MEMMAP_DMA_ADDRESS(table);
    ch->CDAR = (uint32_t)(uintptr_t)&SPI2->TXDR;
    ch->CLLR = link;
    kova_hal_interrupt_set_isr_ex(
        (KovaHalInterruptId)(KovaHalInterruptIdGPDMA1Channel0 + scan->dma_channel),
        KovaHalInterruptPriorityHighest,
        kova_hal_display_scan_dma_isr,
        NULL);
    ch->CCR = GPDMA_CCR_PRIO_HIGH | GPDMA_CCR_EN;
}

void kova_hal_display_front_scan_init(
    const uint8_t* table,
    uint32_t slots,
    uint8_t first_byte,
    KovaHalDisplayFrontCallback sync,
    void* context) {
    kova_check(table && slots && sync);
    kova_hal_display_scan.sync = sync;
    kova_hal_display_scan.context = context;
    kova_hal_display_scan_timers_init();
    kova_hal_display_scan_spi_init(first_byte);
    kova_hal_display_scan_dma_init(table, slots);
    kova_hal_display_scan_pins(true);
}

void kova_hal_display_front_scan_deinit(void) {
    TIM5->CR1 = 0;
    TIM5->DIER = 0;
    kova_hal_interrupt_set_isr(KovaHalInterruptIdTim5, NULL, NULL);
    TIM8->CR1 = 0;
    SPI2->CR1 = 0;
    kova_hal_interrupt_set_isr(
        (KovaHalInterruptId)(KovaHalInterruptIdGPDMA1Channel0 + kova_hal_display_scan.dma_channel),
        NULL,
        NULL);
    kova_hal_dma_channel_free(kova_hal_display_scan.dma_channel);
    RCC->APB1ENR1 &= ~(RCC_APB1ENR1_TIM5EN | RCC_APB1ENR1_SPI2EN);
    RCC->APB2ENR &= ~RCC_APB2ENR_TIM8EN;
    kova_hal_display_scan_pins(false);
}

void kova_hal_display_front_scan_start(void) {
    TIM5->CR1 = TIM_CR1_CEN;
}

void kova_hal_display_front_scan_sync_arm(void) {
    GPDMA_Channel_Type* ch = GPDMA1_CHANNEL(kova_hal_display_scan.dma_channel);
    ch->CFCR = GPDMA_CFCR_TCF;
    ch->CCR = ch->CCR | GPDMA_CCR_TCIE;
}
