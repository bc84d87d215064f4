// The charger's interrupt line (gpio_bq25798_irq, PE13 on EXTI line 13): the BQ25798 pulls it
// low for a moment when an unmasked flag is raised.
#include <hal/kova_hal_interrupt.h>
#include <kova/core/critical.h>

#include "exti.h"
#include "gpio.h"

#include "power_i.h"

#define POWER_IRQ_PORT GPIOE
#define POWER_IRQ_PORT_INDEX 4u
#define POWER_IRQ_PIN 13u

static void power_irq_isr(void* context) {
    Power* power = (Power*)context;
    EXTI->FPR1 = KOVA_BIT(POWER_IRQ_PIN);
    kova_semaphore_release(power->gpio_semaphore);
}

void power_irq_pin_init(Power* power) {
    KOVA_CRITICAL_ENTER();
    POWER_IRQ_PORT->MODER = (POWER_IRQ_PORT->MODER & ~(GPIO_MODER_MASK << (2u * POWER_IRQ_PIN))) |
                            (GPIO_MODER_INPUT << (2u * POWER_IRQ_PIN));
    POWER_IRQ_PORT->PUPDR = (POWER_IRQ_PORT->PUPDR & ~(0x3u << (2u * POWER_IRQ_PIN))) |
                            (GPIO_PUPDR_NONE << (2u * POWER_IRQ_PIN));
    uint32_t reg = POWER_IRQ_PIN / 4u;
    EXTI->EXTICR[reg] =
        (EXTI->EXTICR[reg] & ~(EXTI_EXTICR_MASK << EXTI_EXTICR_SHIFT(POWER_IRQ_PIN))) |
        (POWER_IRQ_PORT_INDEX << EXTI_EXTICR_SHIFT(POWER_IRQ_PIN));
    EXTI->RTSR1 = EXTI->RTSR1 & ~KOVA_BIT(POWER_IRQ_PIN);
    EXTI->FTSR1 = EXTI->FTSR1 | KOVA_BIT(POWER_IRQ_PIN);
    EXTI->FPR1 = KOVA_BIT(POWER_IRQ_PIN);
    EXTI->IMR1 = EXTI->IMR1 | KOVA_BIT(POWER_IRQ_PIN);
    KOVA_CRITICAL_EXIT();
    kova_hal_interrupt_set_isr(KovaHalInterruptIdExti13, power_irq_isr, power);
}
