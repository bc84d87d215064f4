// The LED driver chips' link: OCTOSPI1 in indirect write on two data lines, fed byte by byte from
// memory by a GPDMA channel on OCTOSPI1's request line.
#include <hal/display/kova_hal_display_front.h>

#include <hal/dma/kova_hal_dma.h>
#include <hal/gpio/kova_hal_gpio_pins.h>
#include <hal/kova_hal_interrupt.h>
#include <kova/core/check.h>

#include "gpdma.h"
#include "memmap.h"
#include "octospi.h"
#include "rcc.h"

#define KOVA_HAL_DISPLAY_LINK_ALTERNATE_FUNCTION 10u
#define KOVA_HAL_DISPLAY_LINK_POLLS 100000u

typedef struct {
    uint32_t dma_channel;
    KovaHalDisplayFrontCallback complete;
    void* context;
} KovaHalDisplayLink;

static KovaHalDisplayLink kova_hal_display_link;

static GPDMA_Channel_Type* kova_hal_display_link_dma(void) {
    return GPDMA1_CHANNEL(kova_hal_display_link.dma_channel);
}

static void kova_hal_display_link_dma_isr(void* context) {
    (void)context;
    GPDMA_Channel_Type* ch = kova_hal_display_link_dma();
    if (!(ch->CSR & GPDMA_CSR_TCF))
        return;
    ch->CFCR = GPDMA_CFCR_TCF;
    ch->CCR = ch->CCR & ~GPDMA_CCR_TCIE;
    kova_hal_display_link.complete(kova_hal_display_link.context);
}

static void kova_hal_display_link_pins(bool on) {
    const KovaHalGpioPin* pins[] = {
        &gpio_front_display_sdi_ospi_d0,
        &gpio_front_display_le_ospi_d1,
        &gpio_front_display_dclk_ospi_clk};
    for (const KovaHalGpioPin* pin : pins) {
        if (on)
            kova_hal_gpio_init_ex(
                pin,
                KovaHalGpioModeAltFunctionPushPull,
                KovaHalGpioPullNo,
                KovaHalGpioSpeedMedium,
                KOVA_HAL_DISPLAY_LINK_ALTERNATE_FUNCTION);
        else
            kova_hal_gpio_init(pin, KovaHalGpioModeInput, KovaHalGpioPullNo, KovaHalGpioSpeedLow);
    }
}

void kova_hal_display_front_link_init(KovaHalDisplayFrontCallback complete, void* context) {
    kova_check(complete);
    RCC->AHB2ENR2 |= RCC_AHB2ENR2_OCTOSPI1EN;
    OCTOSPI1->CR = 0;
    OCTOSPI1->DCR1 = 31u << OCTOSPI_DCR1_DEVSIZE_SHIFT;
    OCTOSPI1->DCR2 = 7; // kernel clock / 8
    OCTOSPI1->TCR = 0;
    OCTOSPI1->CCR = OCTOSPI_CCR_DMODE_TWO_LINES;
    OCTOSPI1->DLR = 0xFFFFFFFFu; // undefined length: the transfer runs while data comes
    OCTOSPI1->CR = OCTOSPI_CR_FMODE_INDIRECT_WRITE | OCTOSPI_CR_DMAEN | OCTOSPI_CR_EN;
    kova_hal_display_link_pins(true);

    KovaHalDisplayLink* link = &kova_hal_display_link;
    link->complete = complete;
    link->context = context;
    link->dma_channel = kova_hal_dma_channel_alloc();
    GPDMA_Channel_Type* ch = kova_hal_display_link_dma();
    ch->CTR1 = GPDMA_CTR1_SINC;
    ch->CTR2 = GPDMA_REQUEST_OCTOSPI1 | GPDMA_CTR2_DREQ;
    ch->CDAR = (uint32_t)(uintptr_t)&OCTOSPI1->DR;
    ch->CLLR = 0;
    ch->CCR = GPDMA_CCR_PRIO_HIGH;
    kova_hal_interrupt_set_isr_ex(
        (KovaHalInterruptId)(KovaHalInterruptIdGPDMA1Channel0 + link->dma_channel),
        KovaHalInterruptPriorityHighest,
        kova_hal_display_link_dma_isr,
        NULL);
}

void kova_hal_display_front_link_deinit(void) {
    KovaHalDisplayLink* link = &kova_hal_display_link;
    kova_hal_interrupt_set_isr(
        (KovaHalInterruptId)(KovaHalInterruptIdGPDMA1Channel0 + link->dma_channel), NULL, NULL);
    kova_hal_dma_channel_free(link->dma_channel);
    OCTOSPI1->CR = OCTOSPI_CR_ABORT;
    OCTOSPI1->CR = 0;
    RCC->AHB2ENR2 &= ~RCC_AHB2ENR2_OCTOSPI1EN;
    kova_hal_display_link_pins(false);
}

void kova_hal_display_front_link_load(const uint8_t* data, uint32_t size, bool notify) {
    GPDMA_Channel_Type* ch = kova_hal_display_link_dma();
    ch->CFCR = GPDMA_CFCR_ALL;
    ch->CSAR = MEMMAP_DMA_ADDRESS(data);
    ch->CBR1 = size;
    if (notify)
        ch->CCR = ch->CCR | GPDMA_CCR_TCIE;
}

void kova_hal_display_front_link_start(void) {
    GPDMA_Channel_Type* ch = kova_hal_display_link_dma();
    ch->CCR = ch->CCR | GPDMA_CCR_EN;
}

void kova_hal_display_front_link_write_byte(uint8_t byte) {
    *reinterpret_cast<KovaReg8*>(&OCTOSPI1->DR) = byte;
}

void kova_hal_display_front_link_send_polled(const uint8_t* data, uint32_t size) {
    kova_hal_display_front_link_load(data, size, false);
    kova_hal_display_front_link_start();
    GPDMA_Channel_Type* ch = kova_hal_display_link_dma();
    uint32_t polls = 0;
    while (!(ch->CSR & GPDMA_CSR_TCF) || (OCTOSPI1->SR & OCTOSPI_SR_BUSY)) {
        if (++polls > KOVA_HAL_DISPLAY_LINK_POLLS)
            kova_crash("FrontDisplay: register write timed out");
    }
    ch->CFCR = GPDMA_CFCR_ALL;
}
