// Transmission by polling: each byte goes into the transmit FIFO as soon as it has room.
#include "kova_hal_serial_internal.h"

#include <kova/core/check.h>

size_t kova_hal_serial_tx(
    KovaHalSerialHandle* handle, const uint8_t* data, size_t count, uint32_t timeout_ms) {
    USART_Type* usart = kova_hal_serial_get(handle)->peripheral;
    kova_check(data != NULL && count > 0);
    KovaHalCortexDeadline deadline;
    kova_hal_serial_deadline_start(&deadline, timeout_ms);
    for (size_t i = 0; i < count; i++) {
        while (!(usart->ISR & USART_ISR_TXFNF)) {
            if (kova_hal_cortex_deadline_expired(&deadline))
                return i;
        }
        usart->TDR = data[i];
    }
    return count;
}
