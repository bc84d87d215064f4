// The card's state, the bring-up and the card information.
#include "sdmmc_internal.h"

#include <kova/core/check.h>
#include <kova/core/log.h>
#include <kova/core/thread.h>

#include <string.h>

#include "gpio.h"
#include "rcc.h"

SdMmc sdmmc_card;
SdMmcDmaContext sdmmc_dma;

// The bus pins: clock PC12, command PD2, data PC8 to PC11, all on alternate function 12.
#define SDMMC_PIN_AF 12u
#define SDMMC_PORT_C 2u
#define SDMMC_PORT_D 3u
#define SDMMC_CARD_SUPPLY_MS 135u
#define GPIO_OSPEEDR_MEDIUM 0x1u

static void sdmmc_pin_init(GPIO_Type* gpio, uint32_t pin) {
    uint32_t shift2 = pin * 2u;
    gpio->MODER = (gpio->MODER & ~(GPIO_MODER_MASK << shift2)) | (GPIO_MODER_ALTERNATE << shift2);
    gpio->OTYPER &= ~KOVA_BIT(pin);   // push-pull
    gpio->PUPDR &= ~(0x3u << shift2); // no pull
    gpio->OSPEEDR = (gpio->OSPEEDR & ~(0x3u << shift2)) | (GPIO_OSPEEDR_MEDIUM << shift2);
    uint32_t shift4 = (pin % 8u) * 4u;
    gpio->AFR[pin / 8u] =
        (gpio->AFR[pin / 8u] & ~(GPIO_AFR_MASK << shift4)) | (SDMMC_PIN_AF << shift4);
}

static void sdmmc_pins_init(void) {
    RCC->AHB2ENR1 |= RCC_AHB2ENR1_GPIOEN(SDMMC_PORT_C) | RCC_AHB2ENR1_GPIOEN(SDMMC_PORT_D);
    for (uint32_t pin = 8; pin <= 12; pin++)
        sdmmc_pin_init(GPIO_PORT(SDMMC_PORT_C), pin);
    sdmmc_pin_init(GPIO_PORT(SDMMC_PORT_D), 2);
}

static void sdmmc_clock_init(void) {
    // Kernel clock: ICLK from HSI48. The oscillator starts within microseconds, well inside the
    // wait for the card supply that follows.
    RCC->CR |= RCC_CR_HSI48ON;
    RCC->CCIPR1 = (RCC->CCIPR1 & ~RCC_CCIPR1_ICLKSEL_MASK) | RCC_CCIPR1_ICLKSEL_HSI48;
    RCC->CCIPR2 &= ~RCC_CCIPR2_SDMMCSEL;
    RCC->AHB2ENR1 |= RCC_AHB2ENR1_SDMMC1EN;
}

void kova_hal_sdmmc_init(bool have_rtos) {
    if (have_rtos && sdmmc_dma.event == NULL)
        sdmmc_dma.event = kova_event_flag_alloc();
    sdmmc_card.card_alive = false;
    KOVA_LOG_I(SDMMC_TAG, "Init OK");
}

bool kova_hal_sd_alive(void) {
    return sdmmc_card.card_alive;
}

bool kova_hal_sdmmc_get_card_info(KovaHalSdInfo* info) {
    kova_check(info != NULL);
    *info = sdmmc_card.info;
    return true;
}

void sdmmc_start_identification(void) {
    SdmmcBusConfig bus = {
        sdmmc_identification_clock_div(SDMMC_KERNEL_CLOCK_HZ), SdmmcBusWidth1, false, true, false};
    sdmmc_host_set_bus(SDMMC1, &bus);
    sdmmc_card.bus = bus;
    sdmmc_host_power_on(SDMMC1);
    // A card needs 74 clock cycles after power-up before its first command.
    uint32_t clock_hz = sdmmc_host_card_clock_hz(SDMMC_KERNEL_CLOCK_HZ, bus.clock_div);
    kova_delay_us((uint32_t)((74ull * 1000000u + clock_hz - 1) / clock_hz));
}

uint32_t sdmmc_set_block_length(void) {
    uint32_t error = sdmmc_cmd_block_length(SDMMC1, SDMMC_BLOCK_SIZE);
    if (error != KovaHalSdErrorNone)
        KOVA_LOG_E(SDMMC_TAG, "SDMMC_CmdBlockLength failed with error 0x%08x", (unsigned)error);
    return error;
}

uint32_t sdmmc_wait_for_transfer_state(uint64_t timeout_us) {
    KovaHalCortexDeadline deadline;
    kova_hal_cortex_deadline_start(&deadline, timeout_us);
    // A card that is programming holds D0 low, and the peripheral shows it (sampled after the
    // last response with busy, a stop or a select): watching the line ends the wait the moment
    // the card lets go, where status commands would keep the bus busy every couple of
    // microseconds and miss the end by up to one. The status read that follows still judges the
    // state, so a line that shows no busy (after a read, or before any command) costs nothing.
    while ((sdmmc_host_status(SDMMC1) & SDMMC_STAR_BUSYD0) &&
           !kova_hal_cortex_deadline_expired(&deadline)) {
    }
    for (;;) {
        uint32_t status = 0;
        uint32_t error = sdmmc_cmd_send_status(SDMMC1, sdmmc_card.card_rca, &status);
        if (error != KovaHalSdErrorNone)
            return error;
        if (SDMMC_CARD_STATUS_STATE(status) == SdCardStateTransfer)
            return KovaHalSdErrorNone;
        if (kova_hal_cortex_deadline_expired(&deadline))
            return KovaHalSdErrorTimeout;
    }
}

bool kova_hal_sdmmc_init_card(void) {
    sdmmc_card.card_alive = false;
    sdmmc_pins_init();
    sdmmc_clock_init();
    kova_delay_ms(SDMMC_CARD_SUPPLY_MS);

    // What an earlier card left must not survive a failed bring-up.
    memset(&sdmmc_card.info, 0, sizeof(sdmmc_card.info));
    memset(&sdmmc_card.csd, 0, sizeof(sdmmc_card.csd));
    memset(&sdmmc_card.status, 0, sizeof(sdmmc_card.status));
    memset(&sdmmc_card.ext_csd, 0, sizeof(sdmmc_card.ext_csd));
    sdmmc_card.card_rca = 0;

    if (sdmmc_init_mmc() != KovaHalSdErrorNone) {
        KOVA_LOG_E(SDMMC_TAG, "MMC init failed, trying SD card");
        memset(&sdmmc_card.info, 0, sizeof(sdmmc_card.info));
        sdmmc_card.card_rca = 0;
        if (sdmmc_init_sdcard() != KovaHalSdErrorNone) {
            KOVA_LOG_E(SDMMC_TAG, "SD card init failed");
            // A card that failed half-way reports nothing: no transfer can start on it.
            memset(&sdmmc_card.info, 0, sizeof(sdmmc_card.info));
            return false;
        }
    }
    sdmmc_card.info.logical_block_size = SDMMC_BLOCK_SIZE;
    sdmmc_card.card_alive = true;
    return true;
}
