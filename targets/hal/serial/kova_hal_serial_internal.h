#pragma once
// Between the files of the port driver: the board's port table, the driver state of each port,
// and the small helpers they share. Not for other units.

#include <hal/cortex/kova_hal_cortex_deadline.h>
#include <hal/kova_hal_interrupt.h>
#include <hal/serial/kova_hal_serial.h>

#include "usart.h"

#ifdef __cplusplus
extern "C" {
#endif

// The kernel clock the driver selects for every port: the system clock.
#define KOVA_HAL_SERIAL_KERNEL_CLOCK 160000000u
#define KOVA_HAL_SERIAL_BAUD_RATE_MIN 10u
#define KOVA_HAL_SERIAL_BAUD_RATE_MAX 20000000u
// Above this rate the divider would drop below 16 with 16x oversampling.
#define KOVA_HAL_SERIAL_OVERSAMPLING_16_MAX 10000000u

#define KOVA_HAL_SERIAL_NO_PIN 0xFFu

typedef struct {
    uint8_t port; // GPIO port index, 0 = A; KOVA_HAL_SERIAL_NO_PIN when the board has none
    uint8_t pin;
} KovaHalSerialPin;

typedef enum {
    KovaHalSerialBusApb1,
    KovaHalSerialBusApb2,
} KovaHalSerialBus;

// One row per port id.
typedef struct {
    uintptr_t peripheral; // address of the register block
    KovaHalInterruptId interrupt;
    KovaHalSerialBus bus; // where its bus clock is enabled
    uint32_t bus_enable;  // the enable bit there
    bool clock_in_ccipr2; // its kernel clock field is in CCIPR2 (else CCIPR1)
    uint8_t clock_shift;
    KovaHalSerialPin tx, rx, rts, cts;
    uint8_t alternate_function;
} KovaHalSerialResources;

extern const KovaHalSerialResources kova_hal_serial_resources[KovaHalSerialIdMax];

// The driver state of an initialised port; `handle` is NULL while the port is not initialised.
typedef struct {
    KovaHalSerialHandle* handle;
    USART_Type* peripheral;
    KovaHalSerialRxCallback rx_callback;
    KovaHalSerialTxCallback tx_callback;
    void* callback_context;
    bool rx_started;
} KovaHalSerial;

// The state of an initialised port; the two fatal messages otherwise.
KovaHalSerial* kova_hal_serial_get(KovaHalSerialHandle* handle);
bool kova_hal_serial_is_initialized(KovaHalSerialHandle* handle);
bool kova_hal_serial_baud_rate_valid(uint32_t baud_rate);
// Reconfiguration of a running port: waits until it has sent what it holds, suspends it, and
// tells whether it was running (to be resumed).
bool kova_hal_serial_pause(KovaHalSerial* serial);
void kova_hal_serial_unpause(KovaHalSerial* serial, bool was_running);
void kova_hal_serial_wait_acknowledge(USART_Type* usart, bool enabled);

// GPIO set-up of one pin (none: nothing happens), inside a critical section since other drivers
// share the port registers.
void kova_hal_serial_pin_alternate(KovaHalSerialPin pin, uint8_t function, bool pull_up);
void kova_hal_serial_pin_analog(KovaHalSerialPin pin);

// A time limit in the port's milliseconds (KovaWaitForever: none) on the cycle counter.
static inline void
kova_hal_serial_deadline_start(KovaHalCortexDeadline* deadline, uint32_t timeout_ms) {
    kova_hal_cortex_deadline_start(
        deadline,
        timeout_ms == KovaWaitForever ? KOVA_HAL_CORTEX_DEADLINE_NEVER
                                      : (uint64_t)timeout_ms * 1000u);
}

#ifdef __cplusplus
}
#endif
