// Pin configuration, levels and EXTI edge callbacks.
#include <hal/gpio/kova_hal_gpio.h>

#include <hal/kova_hal_interrupt.h>
#include <kova/core/check.h>
#include <kova/core/critical.h>

#include "exti.h"
#include "gpio.h"
#include "rcc.h"

#define KOVA_HAL_GPIO_PORTS 9u

typedef struct {
    KovaHalGpioInterruptCallback callback;
    void* context;
} KovaHalGpioLine;

constinit static KovaHalGpioLine kova_hal_gpio_lines[EXTI_GPIO_LINES] = {};

static GPIO_Type* kova_hal_gpio_port(const KovaHalGpioPin* pin) {
    kova_check(pin);
    kova_check(pin->port < KOVA_HAL_GPIO_PORTS && pin->pin < 16u);
    return (GPIO_Type*)(uintptr_t)(GPIO_BASE + pin->port * GPIO_PORT_STRIDE);
}

static void kova_hal_gpio_field(KovaReg32& reg, uint32_t index, uint32_t width, uint32_t value) {
    uint32_t mask = ((1u << width) - 1u) << (index * width);
    reg = (reg & ~mask) | ((value << (index * width)) & mask);
}

static void kova_hal_gpio_exti_setup(const KovaHalGpioPin* pin, KovaHalGpioMode mode) {
    uint32_t line = pin->pin;
    bool rise = mode == KovaHalGpioModeInterruptRise || mode == KovaHalGpioModeInterruptRiseFall;
    bool fall = mode == KovaHalGpioModeInterruptFall || mode == KovaHalGpioModeInterruptRiseFall;
    KovaReg32& cr = EXTI->EXTICR[line / 4u];
    cr = (cr & ~(EXTI_EXTICR_MASK << EXTI_EXTICR_SHIFT(line))) |
         ((uint32_t)pin->port << EXTI_EXTICR_SHIFT(line));
    EXTI->RTSR1 = rise ? (EXTI->RTSR1 | KOVA_BIT(line)) : (EXTI->RTSR1 & ~KOVA_BIT(line));
    EXTI->FTSR1 = fall ? (EXTI->FTSR1 | KOVA_BIT(line)) : (EXTI->FTSR1 & ~KOVA_BIT(line));
    // An edge seen before the callback exists is not an event the caller asked for.
    EXTI->RPR1 = KOVA_BIT(line);
    EXTI->FPR1 = KOVA_BIT(line);
}

void kova_hal_gpio_init_ex(
    const KovaHalGpioPin* pin,
    KovaHalGpioMode mode,
    KovaHalGpioPull pull,
    KovaHalGpioSpeed speed,
    uint8_t alternate_function) {
    GPIO_Type* gpio = kova_hal_gpio_port(pin);
    uint32_t moder = GPIO_MODER_INPUT;
    switch (mode) {
    case KovaHalGpioModeOutputPushPull:
    case KovaHalGpioModeOutputOpenDrain:
        moder = GPIO_MODER_OUTPUT;
        break;
    case KovaHalGpioModeAltFunctionPushPull:
        moder = GPIO_MODER_ALTERNATE;
        break;
    case KovaHalGpioModeAnalog:
        moder = GPIO_MODER_ANALOG;
        break;
    default:
        break;
    }
    KOVA_CRITICAL_ENTER();
    RCC->AHB2ENR1 |= RCC_AHB2ENR1_GPIOEN(pin->port);
    kova_hal_gpio_field(
        gpio->OTYPER,
        pin->pin,
        1,
        mode == KovaHalGpioModeOutputOpenDrain ? GPIO_OTYPER_OPEN_DRAIN : GPIO_OTYPER_PUSH_PULL);
    kova_hal_gpio_field(gpio->OSPEEDR, pin->pin, 2, (uint32_t)speed);
    kova_hal_gpio_field(gpio->PUPDR, pin->pin, 2, (uint32_t)pull);
    if (mode == KovaHalGpioModeAltFunctionPushPull)
        kova_hal_gpio_field(gpio->AFR[pin->pin / 8u], pin->pin % 8u, 4, alternate_function);
    if (mode >= KovaHalGpioModeInterruptRise)
        kova_hal_gpio_exti_setup(pin, mode);
    // The mode goes last, so the pin never drives with a half-made configuration.
    kova_hal_gpio_field(gpio->MODER, pin->pin, 2, moder);
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpio_init(
    const KovaHalGpioPin* pin, KovaHalGpioMode mode, KovaHalGpioPull pull, KovaHalGpioSpeed speed) {
    kova_hal_gpio_init_ex(pin, mode, pull, speed, 0);
}

void kova_hal_gpio_exti_select(const KovaHalGpioPin* pin, KovaHalGpioMode mode) {
    kova_hal_gpio_port(pin);
    kova_check(mode >= KovaHalGpioModeInterruptRise);
    KOVA_CRITICAL_ENTER();
    kova_hal_gpio_exti_setup(pin, mode);
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpio_write(const KovaHalGpioPin* pin, bool high) {
    GPIO_Type* gpio = kova_hal_gpio_port(pin);
    gpio->BSRR = high ? GPIO_BSRR_SET(pin->pin) : GPIO_BSRR_RESET(pin->pin);
}

bool kova_hal_gpio_read(const KovaHalGpioPin* pin) {
    GPIO_Type* gpio = kova_hal_gpio_port(pin);
    return (gpio->IDR & KOVA_BIT(pin->pin)) != 0;
}

static void kova_hal_gpio_exti_isr(void* context) {
    uint32_t line = (uint32_t)(uintptr_t)context;
    uint32_t bit = KOVA_BIT(line);
    // Both edges share the line; one call serves whatever arrived.
    if ((EXTI->RPR1 | EXTI->FPR1) & bit) {
        EXTI->RPR1 = bit;
        EXTI->FPR1 = bit;
        const KovaHalGpioLine* entry = &kova_hal_gpio_lines[line];
        if (entry->callback)
            entry->callback(entry->context);
    }
}

void kova_hal_gpio_add_int_callback(
    const KovaHalGpioPin* pin, KovaHalGpioInterruptCallback callback, void* context) {
    kova_hal_gpio_port(pin);
    kova_check(callback);
    KovaHalGpioLine* entry = &kova_hal_gpio_lines[pin->pin];
    kova_check(entry->callback == NULL);
    KOVA_CRITICAL_ENTER();
    entry->callback = callback;
    entry->context = context;
    KOVA_CRITICAL_EXIT();
    kova_hal_interrupt_set_isr(
        (KovaHalInterruptId)(KovaHalInterruptIdExti0 + pin->pin),
        kova_hal_gpio_exti_isr,
        (void*)(uintptr_t)pin->pin);
    kova_hal_gpio_enable_int_callback(pin);
}

void kova_hal_gpio_remove_int_callback(const KovaHalGpioPin* pin) {
    kova_hal_gpio_port(pin);
    KovaHalGpioLine* entry = &kova_hal_gpio_lines[pin->pin];
    if (!entry->callback)
        return;
    kova_hal_gpio_disable_int_callback(pin);
    kova_hal_interrupt_set_isr(
        (KovaHalInterruptId)(KovaHalInterruptIdExti0 + pin->pin), NULL, NULL);
    KOVA_CRITICAL_ENTER();
    entry->callback = NULL;
    entry->context = NULL;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpio_enable_int_callback(const KovaHalGpioPin* pin) {
    kova_hal_gpio_port(pin);
    kova_check(kova_hal_gpio_lines[pin->pin].callback);
    KOVA_CRITICAL_ENTER();
    EXTI->IMR1 = EXTI->IMR1 | KOVA_BIT(pin->pin);
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpio_disable_int_callback(const KovaHalGpioPin* pin) {
    kova_hal_gpio_port(pin);
    kova_check(kova_hal_gpio_lines[pin->pin].callback);
    KOVA_CRITICAL_ENTER();
    EXTI->IMR1 = EXTI->IMR1 & ~KOVA_BIT(pin->pin);
    KOVA_CRITICAL_EXIT();
}
