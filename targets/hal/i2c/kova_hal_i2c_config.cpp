// The board's I2C bus 1 and the handle of the devices on it: the bus mutex, the controller's
// clocks, the pins (SCL on PB6, SDA on PB7, alternate function 4) and the controller set-up.
#include <hal/i2c/kova_hal_i2c.h>

#include <kova/core/check.h>
#include <kova/core/critical.h>
#include <kova/core/mutex.h>

#include "gpio.h"
#include "i2c.h"
#include "rcc.h"

// 400 kHz from the 160 MHz APB1 clock: prescaler 2 (12.5 ns), SCL low 138 and high 43 periods,
// data set-up 16 periods, no extra data hold; with the filter and synchronisation delays one SCL
// period is 2.5 us.
#define KOVA_HAL_I2C_TIMING 0x10F02A89u
#define KOVA_HAL_I2C_PIN_SCL 6u
#define KOVA_HAL_I2C_PIN_SDA 7u
#define KOVA_HAL_I2C_ALTERNATE_FUNCTION 4u
#define KOVA_HAL_I2C_OTYPER_OPEN_DRAIN 0x1u

static const uint32_t kova_hal_i2c_pins[] = {KOVA_HAL_I2C_PIN_SCL, KOVA_HAL_I2C_PIN_SDA};

static KovaMutex* kova_hal_i2c_bus_1_mutex = NULL;

static void kova_hal_i2c_field(KovaReg32& reg, uint32_t pin, uint32_t width, uint32_t value) {
    uint32_t mask = ((1u << width) - 1u) << (pin * width);
    reg = (reg & ~mask) | (value << (pin * width));
}

static void kova_hal_i2c_bus_1_event(KovaHalI2cBus* bus, KovaHalI2cBusEvent event) {
    switch (event) {
    case KovaHalI2cBusEventInit:
        kova_hal_i2c_bus_1_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
        bus->current_handle = NULL;
        break;
    case KovaHalI2cBusEventDeinit:
        kova_check(bus->current_handle == NULL);
        kova_mutex_free(kova_hal_i2c_bus_1_mutex);
        kova_hal_i2c_bus_1_mutex = NULL;
        break;
    case KovaHalI2cBusEventLock:
        kova_check(kova_mutex_acquire(kova_hal_i2c_bus_1_mutex, KovaWaitForever) == KovaStatusOk);
        break;
    case KovaHalI2cBusEventUnlock:
        kova_check(kova_mutex_release(kova_hal_i2c_bus_1_mutex) == KovaStatusOk);
        break;
    case KovaHalI2cBusEventActivate: {
        // The clock controller's registers are shared with every other driver.
        KOVA_CRITICAL_ENTER();
        RCC->CCIPR1 = (RCC->CCIPR1 & ~RCC_CCIPR1_I2C1SEL_MASK) |
                      (RCC_I2CSEL_PCLK << RCC_CCIPR1_I2C1SEL_SHIFT);
        RCC->APB1ENR1 |= RCC_APB1ENR1_I2C1EN;
        KOVA_CRITICAL_EXIT();
        break;
    }
    case KovaHalI2cBusEventDeactivate: {
        KOVA_CRITICAL_ENTER();
        RCC->APB1ENR1 &= ~RCC_APB1ENR1_I2C1EN;
        KOVA_CRITICAL_EXIT();
        break;
    }
    }
}

static void kova_hal_i2c_pins_alternate(void) {
    KOVA_CRITICAL_ENTER();
    for (uint32_t pin : kova_hal_i2c_pins) {
        kova_hal_i2c_field(GPIOB->OTYPER, pin, 1, KOVA_HAL_I2C_OTYPER_OPEN_DRAIN);
        kova_hal_i2c_field(GPIOB->PUPDR, pin, 2, 0); // the board has the pull-ups
        kova_hal_i2c_field(GPIOB->AFR[0], pin, 4, KOVA_HAL_I2C_ALTERNATE_FUNCTION);
        kova_hal_i2c_field(GPIOB->MODER, pin, 2, GPIO_MODER_ALTERNATE);
    }
    KOVA_CRITICAL_EXIT();
}

// Both lines are let go high before the pins float, so no device sees a start or stop condition
// from the pins changing mode.
static void kova_hal_i2c_pins_release(void) {
    KOVA_CRITICAL_ENTER();
    for (uint32_t pin : kova_hal_i2c_pins) {
        kova_hal_i2c_field(GPIOB->ODR, pin, 1, 1);
        kova_hal_i2c_field(GPIOB->MODER, pin, 2, GPIO_MODER_OUTPUT);
    }
    for (uint32_t pin : kova_hal_i2c_pins)
        kova_hal_i2c_field(GPIOB->MODER, pin, 2, GPIO_MODER_ANALOG);
    KOVA_CRITICAL_EXIT();
}

static void kova_hal_i2c_controller_init(I2C_Type* i2c) {
    i2c->CR1 &= ~I2C_CR1_PE;
    i2c->TIMINGR = KOVA_HAL_I2C_TIMING;
    // Analog filter on, no digital filter, clock stretching allowed, no general call.
    i2c->CR1 &= ~(I2C_CR1_ANFOFF | I2C_CR1_DNF_MASK | I2C_CR1_NOSTRETCH | I2C_CR1_GCEN);
    i2c->OAR1 = 0;
    i2c->OAR2 = 0;
    i2c->CR2 = I2C_CR2_AUTOEND;
    i2c->CR1 |= I2C_CR1_PE;
}

static void
kova_hal_i2c_handle_1_event(const KovaHalI2cBusHandle* handle, KovaHalI2cBusHandleEvent event) {
    I2C_Type* i2c = handle->bus->i2c;
    if (event == KovaHalI2cBusHandleEventActivate) {
        kova_hal_i2c_pins_alternate();
        kova_hal_i2c_controller_init(i2c);
    } else {
        i2c->CR1 &= ~I2C_CR1_PE;
        kova_hal_i2c_pins_release();
    }
}

KovaHalI2cBus kova_hal_i2c_bus_1 = {
    .i2c = I2C1,
    .current_handle = NULL,
    .callback = kova_hal_i2c_bus_1_event,
};

const KovaHalI2cBusHandle kova_hal_i2c_handle_1 = {
    .bus = &kova_hal_i2c_bus_1,
    .callback = kova_hal_i2c_handle_1_event,
};
