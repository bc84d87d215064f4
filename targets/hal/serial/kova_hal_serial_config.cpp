// Frame format and hardware flow control of a port.
#include "kova_hal_serial_internal.h"

#include <kova/core/check.h>

static constexpr uint32_t kova_hal_serial_word_length[] = {
    USART_CR1_M_7, USART_CR1_M_8, USART_CR1_M_9};
static constexpr uint32_t kova_hal_serial_parity[] = {
    0u, USART_CR1_PCE, USART_CR1_PCE | USART_CR1_PS};
static constexpr uint32_t kova_hal_serial_stop_bits[] = {
    USART_CR2_STOP_0_5, USART_CR2_STOP_1, USART_CR2_STOP_1_5, USART_CR2_STOP_2};

void kova_hal_serial_set_config(
    KovaHalSerialHandle* handle,
    KovaHalSerialConfigDataBits data_bits,
    KovaHalSerialConfigParity parity,
    KovaHalSerialConfigStopBits stop_bits) {
    KovaHalSerial* serial = kova_hal_serial_get(handle);
    if ((uint32_t)data_bits > KovaHalSerialConfigDataBits9)
        kova_crash("Serial: Invalid data bits");
    if ((uint32_t)parity > KovaHalSerialConfigParityOdd)
        kova_crash("Serial: Invalid parity");
    if ((uint32_t)stop_bits > KovaHalSerialConfigStopBits_2)
        kova_crash("Serial: Invalid stop bits");

    USART_Type* usart = serial->peripheral;
    bool running = kova_hal_serial_pause(serial);
    uint32_t cr1 = usart->CR1 & ~(USART_CR1_M_MASK | USART_CR1_PCE | USART_CR1_PS);
    usart->CR1 = cr1 | kova_hal_serial_word_length[data_bits] | kova_hal_serial_parity[parity];
    usart->CR2 = (usart->CR2 & ~USART_CR2_STOP_MASK) | kova_hal_serial_stop_bits[stop_bits];
    kova_hal_serial_unpause(serial, running);
}

void kova_hal_serial_set_hw_flow_control(
    KovaHalSerialHandle* handle, KovaHalSerialHwFlowControl mode) {
    KovaHalSerial* serial = kova_hal_serial_get(handle);
    kova_check((uint32_t)mode <= KovaHalSerialHwFlowControlRtsCts);
    const KovaHalSerialResources* row = &kova_hal_serial_resources[handle->id];
    if (row->rts.port == KOVA_HAL_SERIAL_NO_PIN || row->cts.port == KOVA_HAL_SERIAL_NO_PIN)
        return;

    bool rts = mode & KovaHalSerialHwFlowControlRts;
    bool cts = mode & KovaHalSerialHwFlowControlCts;
    if (rts)
        kova_hal_serial_pin_alternate(row->rts, row->alternate_function, false);
    else
        kova_hal_serial_pin_analog(row->rts);
    if (cts)
        kova_hal_serial_pin_alternate(row->cts, row->alternate_function, true);
    else
        kova_hal_serial_pin_analog(row->cts);

    USART_Type* usart = serial->peripheral;
    bool running = kova_hal_serial_pause(serial);
    uint32_t cr3 = usart->CR3 & ~(USART_CR3_RTSE | USART_CR3_CTSE);
    usart->CR3 = cr3 | (rts ? USART_CR3_RTSE : 0u) | (cts ? USART_CR3_CTSE : 0u);
    kova_hal_serial_unpause(serial, running);
}
