// The log port, until the serial port driver and its control thread exist: USART6 is set up for
// transmission only and a log handler writes every byte by polling.
#include <hal/serial/kova_hal_serial_control.h>

#include <hal/cortex/kova_hal_cortex.h>
#include <kova/core/check.h>
#include <kova/core/log.h>

#include "gpio.h"
#include "rcc.h"
#include "usart.h"

#define KOVA_HAL_SERIAL_BAUD_MIN 9600u
#define KOVA_HAL_SERIAL_BAUD_MAX 4000000u
#define KOVA_HAL_SERIAL_KERNEL_CLOCK (KOVA_HAL_CORTEX_CYCLES_PER_US * 1000000u)

// USART6 transmits on PC3, alternate function 7.
#define KOVA_HAL_SERIAL_LOG_TX_PIN 3u
#define KOVA_HAL_SERIAL_LOG_TX_AF 7u

constinit static bool kova_hal_serial_log_attached = false;

static void kova_hal_serial_log_tx(const uint8_t* data, size_t size, void* context) {
    for (size_t i = 0; i < size; i++) {
        while (!(USART6->ISR & USART_ISR_TXE)) {
        }
        USART6->TDR = data[i];
    }
}

static const KovaLogHandler kova_hal_serial_log_handler = {kova_hal_serial_log_tx, NULL};

static void kova_hal_serial_usart6_init(uint32_t baud_rate) {
    RCC->APB1ENR1 |= RCC_APB1ENR1_USART6EN;

    const uint32_t pin = KOVA_HAL_SERIAL_LOG_TX_PIN;
    GPIOC->MODER =
        (GPIOC->MODER & ~(GPIO_MODER_MASK << (2 * pin))) | (GPIO_MODER_ALTERNATE << (2 * pin));
    GPIOC->OSPEEDR =
        (GPIOC->OSPEEDR & ~(GPIO_MODER_MASK << (2 * pin))) | (GPIO_OSPEEDR_HIGH << (2 * pin));
    GPIOC->AFR[0] =
        (GPIOC->AFR[0] & ~(GPIO_AFR_MASK << (4 * pin))) | (KOVA_HAL_SERIAL_LOG_TX_AF << (4 * pin));

    USART6->CR1 = 0;
    USART6->BRR = (KOVA_HAL_SERIAL_KERNEL_CLOCK + baud_rate / 2) / baud_rate;
    USART6->CR1 = USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_UE;
}

void kova_hal_serial_control_init(void) {}

void kova_hal_serial_control_set_logging_config(KovaHalSerialId id, uint32_t baud_rate) {
    kova_check(id <= KovaHalSerialIdMax);
    kova_check(baud_rate >= KOVA_HAL_SERIAL_BAUD_MIN && baud_rate <= KOVA_HAL_SERIAL_BAUD_MAX);
    kova_check(id == KovaHalSerialIdUsart6 || id == KovaHalSerialIdMax);

    if (kova_hal_serial_log_attached) {
        kova_log_remove_handler(kova_hal_serial_log_handler);
        kova_hal_serial_log_attached = false;
    }
    if (id == KovaHalSerialIdUsart6) {
        kova_hal_serial_usart6_init(baud_rate);
        kova_log_add_handler(kova_hal_serial_log_handler);
        kova_hal_serial_log_attached = true;
    }
}
