// Reception by interrupt: the port's handler collects the receive events and hands them to the
// receive callback, which drains the FIFO.
#include "kova_hal_serial_internal.h"

#include <kova/core/check.h>
#include <kova/core/critical.h>

static void kova_hal_serial_irq_callback(void* context) {
    KovaHalSerial* serial = (KovaHalSerial*)context;
    USART_Type* usart = serial->peripheral;
    uint32_t isr = usart->ISR;
    uint32_t events = 0;
    if (isr & USART_ISR_RXFNE)
        events |= KovaHalSerialRxEventData;
    if (isr & USART_ISR_FE) {
        usart->ICR = USART_ICR_FECF;
        events |= KovaHalSerialRxEventFrameError;
    }
    if (isr & USART_ISR_NE) {
        usart->ICR = USART_ICR_NECF;
        events |= KovaHalSerialRxEventNoiseError;
    }
    if (isr & USART_ISR_PE) {
        usart->ICR = USART_ICR_PECF;
        events |= KovaHalSerialRxEventParityError;
    }
    if (isr & USART_ISR_ORE) {
        usart->ICR = USART_ICR_ORECF;
        events |= KovaHalSerialRxEventOverrunError;
    }
    if (serial->rx_callback) {
        serial->rx_callback(serial->handle, (KovaHalSerialRxEvent)events, serial->callback_context);
    } else {
        // Nobody takes the bytes; left in the FIFO they would keep the interrupt asserted.
        while (usart->ISR & USART_ISR_RXFNE) {
            uint32_t discarded = usart->RDR;
            (void)discarded;
        }
    }
}

void kova_hal_serial_async_rx_start(KovaHalSerialHandle* handle, bool report_errors) {
    KovaHalSerial* serial = kova_hal_serial_get(handle);
    const KovaHalSerialResources* row = &kova_hal_serial_resources[handle->id];
    USART_Type* usart = serial->peripheral;
    KOVA_CRITICAL_ENTER();
    kova_hal_interrupt_set_isr(row->interrupt, kova_hal_serial_irq_callback, serial);
    usart->CR1 |= USART_CR1_RXFNEIE;
    if (report_errors)
        usart->CR3 |= USART_CR3_EIE;
    serial->rx_started = true;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_serial_async_rx_stop(KovaHalSerialHandle* handle) {
    KovaHalSerial* serial = kova_hal_serial_get(handle);
    const KovaHalSerialResources* row = &kova_hal_serial_resources[handle->id];
    USART_Type* usart = serial->peripheral;
    KOVA_CRITICAL_ENTER();
    usart->CR1 &= ~USART_CR1_RXFNEIE;
    usart->CR3 &= ~USART_CR3_EIE;
    kova_hal_interrupt_set_isr(row->interrupt, NULL, NULL);
    serial->rx_started = false;
    KOVA_CRITICAL_EXIT();
}

bool kova_hal_serial_rx_available(KovaHalSerialHandle* handle) {
    return kova_hal_serial_get(handle)->peripheral->ISR & USART_ISR_RXFNE;
}

uint8_t kova_hal_serial_rx(KovaHalSerialHandle* handle) {
    return (uint8_t)kova_hal_serial_get(handle)->peripheral->RDR;
}
