// The LED driver chips' frame transfers: the encoded frame goes from spi_buf to the OCTOSPI by
// DMA, started at the scan's sync point so that it never overlaps a scan-cycle boundary; the
// chips' registers are written by polled bursts at initialisation.
#include "front_display_driver.h"
#include "front_display_internal.h"
#include "led_driver.h"

#include <hal/dma/kova_hal_dma.h>
#include <hal/gpio/kova_hal_gpio_pins.h>
#include <hal/kova_hal_interrupt.h>
#include <kova/core/check.h>
#include <kova/core/thread.h>
#include <string.h>

#include "gpdma.h"
#include "memmap.h"
#include "octospi.h"
#include "rcc.h"

// Warm-up: ten Vsync commands and ten black frames before the display is lit.
#define FRONT_DISPLAY_WARMUP_FRAMES 10u
#define FRONT_DISPLAY_VSYNC_BYTE 0xA8u
#define FRONT_DISPLAY_OSPI_ALTERNATE_FUNCTION 10u
#define FRONT_DISPLAY_REG_TIMEOUT_POLLS 100000u

typedef struct {
    alignas(4) uint8_t spi_buf[LED_DRIVER_FRAME_BYTES];
    uint16_t gamma_lut[256];
    uint16_t index_lut[LED_DRIVER_POSITIONS];
    uint32_t dma_channel;
    volatile uint32_t refresh_count;
    volatile uint32_t vsync_count;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

static FrontDisplayDriver front_display_driver;

static GPDMA_Channel_Type* front_display_dma(void) {
    return GPDMA1_CHANNEL(front_display_driver.dma_channel);
}

static void front_display_dma_isr(void* context) {
    (void)context;
    GPDMA_Channel_Type* ch = front_display_dma();
    if (!(ch->CSR & GPDMA_CSR_TCF))
        return;
    ch->CFCR = GPDMA_CFCR_TCF;
    ch->CCR = ch->CCR & ~GPDMA_CCR_TCIE;
    FrontDisplayDriver* d = &front_display_driver;
    if (d->refresh_count < FRONT_DISPLAY_WARMUP_FRAMES) {
        d->refresh_count = d->refresh_count + 1;
    } else if (d->refresh_count == FRONT_DISPLAY_WARMUP_FRAMES) {
        // The chips have settled on black: light the rows now.
        front_display_scan_output_enable(true);
        d->refresh_count = d->refresh_count + 1;
    } else if (d->load_done_callback) {
        d->load_done_callback(d->callback_context);
    }
}

void front_display_driver_sync_point(void) {
    FrontDisplayDriver* d = &front_display_driver;
    if (d->vsync_count < FRONT_DISPLAY_WARMUP_FRAMES) {
        *reinterpret_cast<KovaReg8*>(&OCTOSPI1->DR) = FRONT_DISPLAY_VSYNC_BYTE;
        d->vsync_count = d->vsync_count + 1;
    }
    GPDMA_Channel_Type* ch = front_display_dma();
    ch->CCR = ch->CCR | GPDMA_CCR_EN;
}

static void front_display_ospi_pins(bool on) {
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
                FRONT_DISPLAY_OSPI_ALTERNATE_FUNCTION);
        else
            kova_hal_gpio_init(pin, KovaHalGpioModeInput, KovaHalGpioPullNo, KovaHalGpioSpeedLow);
    }
}

static void front_display_ospi_init(void) {
    RCC->AHB2ENR2 |= RCC_AHB2ENR2_OCTOSPI1EN;
    OCTOSPI1->CR = 0;
    OCTOSPI1->DCR1 = 31u << OCTOSPI_DCR1_DEVSIZE_SHIFT;
    OCTOSPI1->DCR2 = 7; // kernel clock / 8
    OCTOSPI1->TCR = 0;
    OCTOSPI1->CCR = OCTOSPI_CCR_DMODE_TWO_LINES;
    OCTOSPI1->DLR = 0xFFFFFFFFu; // undefined length: the transfer runs while data comes
    OCTOSPI1->CR = OCTOSPI_CR_FMODE_INDIRECT_WRITE | OCTOSPI_CR_DMAEN | OCTOSPI_CR_EN;
    front_display_ospi_pins(true);

    FrontDisplayDriver* d = &front_display_driver;
    d->dma_channel = kova_hal_dma_channel_alloc();
    GPDMA_Channel_Type* ch = front_display_dma();
    ch->CTR1 = GPDMA_CTR1_SINC;
    ch->CTR2 = GPDMA_REQUEST_OCTOSPI1 | GPDMA_CTR2_DREQ;
    ch->CDAR = (uint32_t)(uintptr_t)&OCTOSPI1->DR;
    ch->CLLR = 0;
    ch->CCR = GPDMA_CCR_PRIO_HIGH;
    kova_hal_interrupt_set_isr_ex(
        (KovaHalInterruptId)(KovaHalInterruptIdGPDMA1Channel0 + d->dma_channel),
        KovaHalInterruptPriorityHighest,
        front_display_dma_isr,
        NULL);
}

// Points the channel at `size` bytes of spi_buf (the channel must be idle).
static void front_display_dma_load(uint32_t size) {
    GPDMA_Channel_Type* ch = front_display_dma();
    ch->CFCR = GPDMA_CFCR_ALL;
    ch->CSAR = MEMMAP_DMA_ADDRESS(front_display_driver.spi_buf);
    ch->CBR1 = size;
}

static void front_display_write_reg(LedDriverCommand command, const uint16_t values[3]) {
    led_driver_build_reg_burst(front_display_driver.spi_buf, command, values);
    front_display_dma_load(LED_DRIVER_REG_BURST_BYTES);
    GPDMA_Channel_Type* ch = front_display_dma();
    ch->CCR = ch->CCR | GPDMA_CCR_EN;
    uint32_t polls = 0;
    while (!(ch->CSR & GPDMA_CSR_TCF) || (OCTOSPI1->SR & OCTOSPI_SR_BUSY)) {
        if (++polls > FRONT_DISPLAY_REG_TIMEOUT_POLLS)
            kova_crash("FrontDisplay: register write timed out");
    }
    ch->CFCR = GPDMA_CFCR_ALL;
}

static void front_display_driver_send_init(void) {
    static const struct {
        LedDriverCommand command;
        uint16_t values[3];
    } init[] = {
        {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
        {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
        {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
        {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
        {LedDriverCmdEnOp, {0, 0, 0}},
    };
    for (const auto& entry : init)
        front_display_write_reg(entry.command, entry.values);
}

void front_display_driver_init(uint32_t brightness) {
    memset(&front_display_driver, 0, sizeof(front_display_driver));
    led_driver_fill_index_lut(front_display_driver.index_lut);
    led_driver_fill_gamma_lut(front_display_driver.gamma_lut, brightness);
    front_display_ospi_init();
    front_display_driver_send_init();
}

void front_display_driver_deinit(void) {
    FrontDisplayDriver* d = &front_display_driver;
    kova_hal_interrupt_set_isr(
        (KovaHalInterruptId)(KovaHalInterruptIdGPDMA1Channel0 + d->dma_channel), NULL, NULL);
    kova_hal_dma_channel_free(d->dma_channel);
    OCTOSPI1->CR = OCTOSPI_CR_ABORT;
    OCTOSPI1->CR = 0;
    RCC->AHB2ENR2 &= ~RCC_AHB2ENR2_OCTOSPI1EN;
    front_display_ospi_pins(false);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    front_display_driver.callback_context = context;
    front_display_driver.load_done_callback = callback;
}

static void front_display_arm(void) {
    GPDMA_Channel_Type* ch = front_display_dma();
    front_display_dma_load(LED_DRIVER_FRAME_BYTES);
    ch->CCR = ch->CCR | GPDMA_CCR_TCIE;
    front_display_scan_data_sync_enable();
}

void front_display_driver_start(void) {
    FrontDisplayDriver* d = &front_display_driver;
    led_driver_encode_buffer(d->spi_buf, NULL, d->index_lut, d->gamma_lut);
    // Each transfer ends within the 5 ms that follow its arm, so the test after an arm sees the
    // count from before it: ten arms leave a count of 9, an eleventh black frame goes out, and
    // its completion lights the display.
    while (d->refresh_count < FRONT_DISPLAY_WARMUP_FRAMES) {
        kova_delay_ms(5);
        front_display_arm();
    }
}

void front_display_driver_send_frame(const uint8_t* frame) {
    kova_check(frame);
    FrontDisplayDriver* d = &front_display_driver;
    led_driver_encode_buffer(d->spi_buf, frame, d->index_lut, d->gamma_lut);
    front_display_arm();
}

void front_display_driver_set_brightness(uint32_t brightness) {
    led_driver_fill_gamma_lut(front_display_driver.gamma_lut, brightness);
}
