// Bit rate: oversampling, kernel-clock prescaler and divider, and the rate they give back.
#include "kova_hal_serial_internal.h"

#include <kova/core/check.h>

// The prescaler values of the PRESC codes 0 to 11.
static constexpr uint32_t kova_hal_serial_prescalers[USART_PRESC_CODES] = {
    1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

bool kova_hal_serial_baud_rate_valid(uint32_t baud_rate) {
    return baud_rate >= KOVA_HAL_SERIAL_BAUD_RATE_MIN && baud_rate <= KOVA_HAL_SERIAL_BAUD_RATE_MAX;
}

bool kova_hal_serial_is_baud_rate_supported(KovaHalSerialHandle* handle, uint32_t baud_rate) {
    if (!handle)
        kova_crash("Serial: handle is NULL");
    return kova_hal_serial_baud_rate_valid(baud_rate);
}

void kova_hal_serial_set_baud_rate(KovaHalSerialHandle* handle, uint32_t baud_rate) {
    KovaHalSerial* serial = kova_hal_serial_get(handle);
    kova_check(kova_hal_serial_baud_rate_valid(baud_rate));

    const uint32_t clock = KOVA_HAL_SERIAL_KERNEL_CLOCK;
    bool over8 = baud_rate > KOVA_HAL_SERIAL_OVERSAMPLING_16_MAX;
    // The smallest prescaler that keeps the divider within its 16 bits.
    uint32_t p = clock / baud_rate / (over8 ? 32768u : 65536u);
    uint32_t code = USART_PRESC_CODES - 1;
    for (uint32_t i = 0; i < USART_PRESC_CODES; i++) {
        if (kova_hal_serial_prescalers[i] > p) {
            code = i;
            break;
        }
    }
    uint32_t kernel = clock / kova_hal_serial_prescalers[code];
    uint32_t brr;
    if (over8) {
        uint32_t div = (2u * kernel + baud_rate / 2) / baud_rate;
        brr = (div & ~0xFu) | ((div & 0xFu) >> 1);
    } else {
        brr = (kernel + baud_rate / 2) / baud_rate;
    }

    USART_Type* usart = serial->peripheral;
    bool running = kova_hal_serial_pause(serial);
    usart->CR1 = over8 ? (usart->CR1 | USART_CR1_OVER8) : (usart->CR1 & ~USART_CR1_OVER8);
    usart->PRESC = code;
    usart->BRR = brr;
    kova_hal_serial_unpause(serial, running);
}

uint32_t kova_hal_serial_get_baud_rate(KovaHalSerialHandle* handle) {
    USART_Type* usart = kova_hal_serial_get(handle)->peripheral;
    uint32_t code = usart->PRESC & USART_PRESC_MASK;
    uint32_t prescaler =
        kova_hal_serial_prescalers[code < USART_PRESC_CODES ? code : USART_PRESC_CODES - 1];
    uint32_t brr = usart->BRR & USART_BRR_MASK;
    bool over8 = usart->CR1 & USART_CR1_OVER8;
    uint32_t div = over8 ? (brr & ~0xFu) | ((brr & 0x7u) << 1) : brr;
    if (div == 0)
        return 0;
    uint64_t clock = (uint64_t)KOVA_HAL_SERIAL_KERNEL_CLOCK * (over8 ? 2u : 1u);
    return (uint32_t)(clock / ((uint64_t)prescaler * div));
}
