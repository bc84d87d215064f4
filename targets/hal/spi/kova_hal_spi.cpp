// SPI bus ownership and polled transmission: one user at a time, under the bus's mutex, with the
// peripheral clocked and enabled only while a handle is current.
#include <hal/spi/kova_hal_spi.h>

#include <kova/core/check.h>

#include "spi.h"

void kova_hal_spi_bus_init_early(void) {
    kova_hal_spi_bus_1.callback(&kova_hal_spi_bus_1, KovaHalSpiBusEventInit);
    kova_hal_spi_bus_handle_back_display.callback(
        &kova_hal_spi_bus_handle_back_display, KovaHalSpiBusHandleEventInit);
}

void kova_hal_spi_acquire(const KovaHalSpiBusHandle* handle) {
    kova_check(handle && handle->bus);
    KovaHalSpiBus* bus = handle->bus;
    bus->callback(bus, KovaHalSpiBusEventLock);
    bus->callback(bus, KovaHalSpiBusEventActivate);
    // Under the mutex nobody else can hold the bus: a current handle here is a missing release.
    kova_check(bus->current_handle == NULL);
    bus->current_handle = handle;
    handle->callback(handle, KovaHalSpiBusHandleEventActivate);
}

void kova_hal_spi_release(const KovaHalSpiBusHandle* handle) {
    kova_check(handle && handle->bus);
    KovaHalSpiBus* bus = handle->bus;
    kova_check(bus->current_handle == handle);
    handle->callback(handle, KovaHalSpiBusHandleEventDeactivate);
    bus->current_handle = NULL;
    bus->callback(bus, KovaHalSpiBusEventDeactivate);
    bus->callback(bus, KovaHalSpiBusEventUnlock);
}

void kova_hal_spi_bus_tx(
    const KovaHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    kova_check(handle && handle->bus);
    kova_check(buffer);
    kova_check(size > 0);
    kova_check(handle->bus->current_handle == handle);
    SPI_Type* spi = handle->bus->spi;
    // Byte writes: with 8-bit frames a wider write would queue several frames at once.
    KovaReg8* txdr = reinterpret_cast<KovaReg8*>(&spi->TXDR);
    for (size_t i = 0; i < size; i++) {
        while (!(spi->SR & SPI_SR_TXP)) {
        }
        *txdr = buffer[i];
    }
    // The transfer size is endless (0), so the end is TXC: FIFO and shift register empty.
    while (!(spi->SR & SPI_SR_TXC)) {
    }
    spi->IFCR = SPI_IFCR_ALL;
}
