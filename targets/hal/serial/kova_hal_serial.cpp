// Port life cycle: the driver state of each port, set-up and release, suspend and resume, FIFO
// flushes.
#include "kova_hal_serial_internal.h"

#include <string.h>

#include <kova/core/check.h>
#include <kova/core/critical.h>

#include "rcc.h"

constinit static KovaHalSerial kova_hal_serial[KovaHalSerialIdMax] = {};

KovaHalSerial* kova_hal_serial_get(KovaHalSerialHandle* handle) {
    if (!handle)
        kova_crash("Serial: handle is NULL");
    if ((uint32_t)handle->id >= KovaHalSerialIdMax || kova_hal_serial[handle->id].handle != handle)
        kova_crash("Serial: handle is not initialized");
    return &kova_hal_serial[handle->id];
}

bool kova_hal_serial_is_initialized(KovaHalSerialHandle* handle) {
    return handle && (uint32_t)handle->id < KovaHalSerialIdMax &&
           kova_hal_serial[handle->id].handle == handle;
}

static const KovaHalSerialResources* kova_hal_serial_row(KovaHalSerialHandle* handle) {
    if (!handle)
        kova_crash("Serial: handle is NULL");
    if ((uint32_t)handle->id >= KovaHalSerialIdMax)
        kova_crash("Invalid serial id");
    return &kova_hal_serial_resources[handle->id];
}

static KovaReg32& kova_hal_serial_bus_register(const KovaHalSerialResources* row) {
    return row->bus == KovaHalSerialBusApb2 ? RCC->APB2ENR : RCC->APB1ENR1;
}

static void kova_hal_serial_clocks_on(const KovaHalSerialResources* row) {
    KovaReg32& select = row->clock_in_ccipr2 ? RCC->CCIPR2 : RCC->CCIPR1;
    KOVA_CRITICAL_ENTER();
    select = (select & ~(RCC_USARTSEL_MASK << row->clock_shift)) |
             (RCC_USARTSEL_SYSCLK << row->clock_shift);
    kova_hal_serial_bus_register(row) |= row->bus_enable;
    KOVA_CRITICAL_EXIT();
}

static void kova_hal_serial_clocks_off(const KovaHalSerialResources* row) {
    KOVA_CRITICAL_ENTER();
    kova_hal_serial_bus_register(row) &= ~row->bus_enable;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_serial_wait_acknowledge(USART_Type* usart, bool enabled) {
    uint32_t cr1 = usart->CR1;
    uint32_t wanted = ((cr1 & USART_CR1_TE) ? USART_ISR_TEACK : 0u) |
                      ((cr1 & USART_CR1_RE) ? USART_ISR_REACK : 0u);
    uint32_t expected = enabled ? wanted : 0u;
    while ((usart->ISR & wanted) != expected) {
    }
}

void kova_hal_serial_init(KovaHalSerialHandle* handle, uint32_t baud_rate) {
    const KovaHalSerialResources* row = kova_hal_serial_row(handle);
    KovaHalSerial* serial = &kova_hal_serial[handle->id];
    kova_check(serial->handle == NULL);
    kova_check(kova_hal_serial_baud_rate_valid(baud_rate));

    kova_hal_serial_clocks_on(row);
    kova_hal_serial_pin_alternate(row->tx, row->alternate_function, false);
    kova_hal_serial_pin_alternate(row->rx, row->alternate_function, true);

    USART_Type* usart = (USART_Type*)row->peripheral;
    *serial = KovaHalSerial{.handle = handle, .peripheral = usart};
    // Disabled, 8 data bits, no parity, 1 stop bit, no flow control.
    usart->CR1 = 0;
    usart->CR2 = USART_CR2_STOP_1;
    usart->CR3 = (USART_FIFO_THRESHOLD_1_8 << USART_CR3_RXFTCFG_SHIFT) |
                 (USART_FIFO_THRESHOLD_1_8 << USART_CR3_TXFTCFG_SHIFT);
    kova_hal_serial_set_baud_rate(handle, baud_rate);
    usart->CR1 |= USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_RE;
    usart->CR1 |= USART_CR1_UE;
    kova_hal_serial_wait_acknowledge(usart, true);
    kova_hal_serial_clear(handle, KovaHalSerialDirectionTxRx);
}

void kova_hal_serial_deinit(KovaHalSerialHandle* handle) {
    const KovaHalSerialResources* row = kova_hal_serial_row(handle);
    KovaHalSerial* serial = kova_hal_serial_get(handle);
    if (serial->rx_started)
        kova_hal_serial_async_rx_stop(handle);
    // What earlier transmissions left in the FIFO still goes out (the end of a log line).
    kova_hal_serial_pause(serial);
    serial->peripheral->CR1 = 0;
    kova_hal_serial_pin_analog(row->tx);
    kova_hal_serial_pin_analog(row->rx);
    kova_hal_serial_pin_analog(row->rts);
    kova_hal_serial_pin_analog(row->cts);
    kova_hal_serial_clocks_off(row);
    memset(serial, 0, sizeof(*serial));
}

void kova_hal_serial_suspend(KovaHalSerialHandle* handle) {
    USART_Type* usart = kova_hal_serial_get(handle)->peripheral;
    usart->CR1 &= ~USART_CR1_UE;
    kova_hal_serial_wait_acknowledge(usart, false);
}

void kova_hal_serial_resume(KovaHalSerialHandle* handle) {
    USART_Type* usart = kova_hal_serial_get(handle)->peripheral;
    usart->CR1 |= USART_CR1_UE;
    kova_hal_serial_wait_acknowledge(usart, true);
}

bool kova_hal_serial_pause(KovaHalSerial* serial) {
    USART_Type* usart = serial->peripheral;
    uint32_t cr1 = usart->CR1;
    if (!(cr1 & USART_CR1_UE))
        return false;
    // Disabling drops the FIFO and the frame on the wire: let what was written go out first.
    if (cr1 & USART_CR1_TE) {
        while (!(usart->ISR & USART_ISR_TC)) {
        }
    }
    kova_hal_serial_suspend(serial->handle);
    return true;
}

void kova_hal_serial_unpause(KovaHalSerial* serial, bool was_running) {
    if (was_running)
        kova_hal_serial_resume(serial->handle);
}

void kova_hal_serial_clear(KovaHalSerialHandle* handle, KovaHalSerialDirection direction) {
    USART_Type* usart = kova_hal_serial_get(handle)->peripheral;
    if ((uint32_t)direction > KovaHalSerialDirectionTxRx)
        kova_crash("Serial: Invalid transfer direction");
    if (direction & KovaHalSerialDirectionTx) {
        usart->RQR = USART_RQR_TXFRQ;
        while (!(usart->ISR & USART_ISR_TXFE)) {
        }
    }
    if (direction & KovaHalSerialDirectionRx) {
        usart->RQR = USART_RQR_RXFRQ;
        while (usart->ISR & USART_ISR_RXFNE) {
        }
    }
}

void kova_hal_serial_set_callback(
    KovaHalSerialHandle* handle,
    KovaHalSerialTxCallback tx_callback,
    KovaHalSerialRxCallback rx_callback,
    void* context) {
    KovaHalSerial* serial = kova_hal_serial_get(handle);
    KOVA_CRITICAL_ENTER();
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
    KOVA_CRITICAL_EXIT();
}
