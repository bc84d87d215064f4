// SPI1 and the back OLED on it: the bus mutex, the peripheral's clock, the handle's pins (clock
// and data out on alternate function 5, chip select a push-pull output with pull-up) and the
// preset applied at each acquire.
#include <hal/gpio/kova_hal_gpio_pins.h>
#include <hal/spi/kova_hal_spi.h>

#include <kova/core/check.h>
#include <kova/core/critical.h>
#include <kova/core/mutex.h>

#include "rcc.h"
#include "spi.h"

#define KOVA_HAL_SPI_BUS_1_ALTERNATE_FUNCTION 5u

static KovaMutex* kova_hal_spi_bus_1_mutex = NULL;

const KovaHalSpiBusCfg kova_hal_spi_preset_back_display = {
    .mode = SPI_CFG2_MASTER,
    .transfer_dir = SPI_CFG2_COMM_TRANSMITTER,
    .data_width = SPI_CFG1_DSIZE_8BIT,
    .clk_polarity = SPI_CFG2_CPOL,
    .clk_phase = SPI_CFG2_CPHA,
    .nss_mode = SPI_CFG2_SSM,
    .baud_prescaller = SPI_CFG1_MBR_DIV2,
    .bit_order = 0, // most significant bit first
    .crc_mode = 0,
    .crc_poly = 0,
};

static void kova_hal_spi_bus_1_event(KovaHalSpiBus* bus, KovaHalSpiBusEvent event) {
    switch (event) {
    case KovaHalSpiBusEventInit:
        kova_hal_spi_bus_1_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
        bus->current_handle = NULL;
        break;
    case KovaHalSpiBusEventDeinit:
        kova_check(bus->current_handle == NULL);
        kova_mutex_free(kova_hal_spi_bus_1_mutex);
        kova_hal_spi_bus_1_mutex = NULL;
        break;
    case KovaHalSpiBusEventLock:
        kova_check(kova_mutex_acquire(kova_hal_spi_bus_1_mutex, KovaWaitForever) == KovaStatusOk);
        break;
    case KovaHalSpiBusEventUnlock:
        kova_check(kova_mutex_release(kova_hal_spi_bus_1_mutex) == KovaStatusOk);
        break;
    case KovaHalSpiBusEventActivate: {
        KOVA_CRITICAL_ENTER();
        RCC->APB2ENR |= RCC_APB2ENR_SPI1EN;
        KOVA_CRITICAL_EXIT();
        break;
    }
    case KovaHalSpiBusEventDeactivate: {
        KOVA_CRITICAL_ENTER();
        RCC->APB2ENR &= ~RCC_APB2ENR_SPI1EN;
        KOVA_CRITICAL_EXIT();
        break;
    }
    }
}

KovaHalSpiBus kova_hal_spi_bus_1 = {
    .spi = SPI1,
    .callback = kova_hal_spi_bus_1_event,
    .current_handle = NULL,
};

static void kova_hal_spi_apply_preset(SPI_Type* spi, const KovaHalSpiBusCfg* cfg) {
    spi->CR1 = 0; // the configuration registers only take writes while SPE is clear
    spi->CFG1 = cfg->data_width | cfg->baud_prescaller | cfg->crc_mode;
    spi->CRCPOLY = cfg->crc_poly;
    spi->CFG2 = cfg->mode | cfg->transfer_dir | cfg->clk_polarity | cfg->clk_phase | cfg->nss_mode |
                cfg->bit_order;
    // With software slave select a master must see its own select inactive, else it faults.
    spi->CR1 = SPI_CR1_SSI;
    spi->CR2 = 0; // endless transfer: it ends when the transmitter runs dry
}

static void
kova_hal_spi_back_display_event(const KovaHalSpiBusHandle* handle, KovaHalSpiBusHandleEvent event) {
    SPI_Type* spi = handle->bus->spi;
    switch (event) {
    case KovaHalSpiBusHandleEventInit:
        kova_hal_gpio_write(handle->cs, true);
        kova_hal_gpio_init(
            handle->cs, KovaHalGpioModeOutputPushPull, KovaHalGpioPullUp, KovaHalGpioSpeedVeryHigh);
        kova_hal_gpio_init_ex(
            handle->sck,
            KovaHalGpioModeAltFunctionPushPull,
            KovaHalGpioPullNo,
            KovaHalGpioSpeedVeryHigh,
            KOVA_HAL_SPI_BUS_1_ALTERNATE_FUNCTION);
        kova_hal_gpio_init_ex(
            handle->mosi,
            KovaHalGpioModeAltFunctionPushPull,
            KovaHalGpioPullNo,
            KovaHalGpioSpeedVeryHigh,
            KOVA_HAL_SPI_BUS_1_ALTERNATE_FUNCTION);
        break;
    case KovaHalSpiBusHandleEventDeinit:
        kova_hal_gpio_init(
            handle->cs, KovaHalGpioModeAnalog, KovaHalGpioPullNo, KovaHalGpioSpeedLow);
        break;
    case KovaHalSpiBusHandleEventActivate:
        kova_hal_spi_apply_preset(spi, &kova_hal_spi_preset_back_display);
        spi->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
        spi->CR1 = SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_CSTART;
        kova_hal_gpio_write(handle->cs, false);
        break;
    case KovaHalSpiBusHandleEventDeactivate:
        kova_hal_gpio_write(handle->cs, true);
        spi->CR1 = SPI_CR1_SSI;
        break;
    }
}

const KovaHalSpiBusHandle kova_hal_spi_bus_handle_back_display = {
    .bus = &kova_hal_spi_bus_1,
    .callback = kova_hal_spi_back_display_event,
    .miso = NULL,
    .mosi = &gpio_back_display_spi_sdin,
    .sck = &gpio_back_display_spi_sclk,
    .cs = &gpio_back_display_cs,
};
