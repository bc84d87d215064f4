// Names of the exceptions for the crash report.
#include <hal/kova_hal_interrupt.h>

#include <stddef.h>

#include "core.h"
#include "irqn.h"

static const char* const kova_hal_interrupt_core_names[CORTEX_EXC_FIRST_IRQ] = {
    NULL,
    NULL,
    "NMI",
    "HardFault",
    "MemMgmt",
    "BusFault",
    "UsageFault",
    NULL,
    NULL,
    NULL,
    NULL,
    "SVC",
    "DebugMon",
    NULL,
    "PendSV",
    "SysTick",
};

#define KOVA_HAL_INTERRUPT_NAME_ROW(name, number) #name,
static const char* const kova_hal_interrupt_device_names[STM32U5_IRQ_COUNT] = {
    STM32U5_IRQ_LIST(KOVA_HAL_INTERRUPT_NAME_ROW)};
#undef KOVA_HAL_INTERRUPT_NAME_ROW

const char* kova_hal_interrupt_get_name(uint8_t exception_number) {
    if (exception_number < CORTEX_EXC_FIRST_IRQ)
        return kova_hal_interrupt_core_names[exception_number];
    uint32_t irq = exception_number - CORTEX_EXC_FIRST_IRQ;
    if (irq < STM32U5_IRQ_COUNT)
        return kova_hal_interrupt_device_names[irq];
    return NULL;
}
