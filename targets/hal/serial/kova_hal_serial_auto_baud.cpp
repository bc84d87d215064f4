// Automatic baud-rate detection: the peripheral measures the next character the peer sends.
#include "kova_hal_serial_internal.h"

#include <kova/core/check.h>
#include <kova/core/thread.h>

// The detection mode each KovaHalSerialAutoBaudRateMode selects.
static constexpr uint32_t kova_hal_serial_auto_baundrate_mode[] = {
    USART_CR2_ABRMOD_START_BIT,
    USART_CR2_ABRMOD_FALLING_EDGE,
    USART_CR2_ABRMOD_0X7F,
    USART_CR2_ABRMOD_0X55,
};

bool kova_hal_serial_set_auto_baud_rate(
    KovaHalSerialHandle* handle, KovaHalSerialAutoBaudRateMode mode, uint32_t timeout_ms) {
    KovaHalSerial* serial = kova_hal_serial_get(handle);
    kova_check((uint32_t)mode <= KovaHalSerialAutoBaudRateMode0x55Frame);
    USART_Type* usart = serial->peripheral;

    bool running = kova_hal_serial_pause(serial);
    usart->CR2 = (usart->CR2 & ~USART_CR2_ABRMOD_MASK) | kova_hal_serial_auto_baundrate_mode[mode] |
                 USART_CR2_ABREN;
    kova_hal_serial_unpause(serial, running);
    // A result left from an earlier detection would end the wait at once.
    usart->RQR = USART_RQR_ABRRQ;

    KovaHalCortexDeadline deadline;
    kova_hal_serial_deadline_start(&deadline, timeout_ms);
    uint32_t isr;
    while (!((isr = usart->ISR) & USART_ISR_ABRF)) {
        if (kova_hal_cortex_deadline_expired(&deadline))
            return false;
        kova_thread_yield();
    }
    return !(isr & USART_ISR_ABRE);
}
