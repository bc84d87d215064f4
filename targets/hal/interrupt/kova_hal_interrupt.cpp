// The interrupt registry: one handler and context per id, the id -> device interrupt table, and
// the vector that dispatches to them.
#include <hal/kova_hal_interrupt.h>

#include <kova/core/check.h>
#include <kova/core/log.h>

#include "cortex.h"
#include "core.h"
#include "irqn.h"
#include "syscfg.h"

#define TAG "KovaHalInterrupt"

// Level = base - priority.
#define KOVA_HAL_INTERRUPT_LEVEL_BASE 10
#define KOVA_HAL_INTERRUPT_LEVEL_TAMPER 0u
#define KOVA_HAL_INTERRUPT_LEVEL_LEAST 15u
#define KOVA_HAL_INTERRUPT_NO_ID 0xFFu

typedef struct {
    KovaHalInterruptISR isr;
    void* context;
} KovaHalInterruptISRPair;

constinit static KovaHalInterruptISRPair kova_hal_interrupt_isr[KovaHalInterruptIdMax] = {};

#define KOVA_HAL_INTERRUPT_IRQN_ROW(id, irq) IRQN_##irq,
static constexpr uint8_t kova_hal_interrupt_irqn[KovaHalInterruptIdMax] = {
    KOVA_HAL_INTERRUPT_LIST(KOVA_HAL_INTERRUPT_IRQN_ROW)};
#undef KOVA_HAL_INTERRUPT_IRQN_ROW

static constexpr bool kova_hal_interrupt_has_vector(uint32_t index) {
    return index != KovaHalInterruptIdGPU2D && index != KovaHalInterruptIdGPU2DError;
}

// Device interrupt -> id, for the dispatching vector.
typedef struct {
    uint8_t id[STM32U5_IRQ_COUNT];
} KovaHalInterruptIdMap;

static constexpr KovaHalInterruptIdMap kova_hal_interrupt_id_map_build(void) {
    KovaHalInterruptIdMap map = {};
    for (uint32_t irq = 0; irq < STM32U5_IRQ_COUNT; irq++)
        map.id[irq] = KOVA_HAL_INTERRUPT_NO_ID;
    for (uint32_t index = 0; index < KovaHalInterruptIdMax; index++) {
        if (kova_hal_interrupt_has_vector(index)) {
            map.id[kova_hal_interrupt_irqn[index]] = (uint8_t)index;
        }
    }
    return map;
}

static constexpr KovaHalInterruptIdMap kova_hal_interrupt_id_map =
    kova_hal_interrupt_id_map_build();

static void kova_hal_interrupt_nvic_enable(uint32_t irqn) {
    NVIC->ISER[irqn / 32] = KOVA_BIT(irqn % 32);
}

static void kova_hal_interrupt_nvic_disable(uint32_t irqn) {
    NVIC->ICER[irqn / 32] = KOVA_BIT(irqn % 32);
}

static void kova_hal_interrupt_nvic_clear_pending(uint32_t irqn) {
    NVIC->ICPR[irqn / 32] = KOVA_BIT(irqn % 32);
}

static void kova_hal_interrupt_nvic_set_level(uint32_t irqn, uint32_t level) {
    NVIC->IPR[irqn] = (uint8_t)CORTEX_LEVEL_TO_PRIORITY(level);
}

void kova_hal_interrupt_init(void) {
    kova_hal_interrupt_nvic_set_level(IRQN_TAMP, KOVA_HAL_INTERRUPT_LEVEL_TAMPER);
    kova_hal_interrupt_nvic_enable(IRQN_TAMP);

    SCB->SHPR[CORTEX_EXC_PENDSV - 4] =
        (uint8_t)CORTEX_LEVEL_TO_PRIORITY(KOVA_HAL_INTERRUPT_LEVEL_LEAST);

    // The FPU interrupt stays enabled but all its sources are off: it fires only on a fault.
    SYSCFG->FPUIMR &= ~SYSCFG_FPUIMR_FPU_IE_MASK;
    kova_hal_interrupt_nvic_set_level(IRQN_FPU, KOVA_HAL_INTERRUPT_LEVEL_LEAST);
    kova_hal_interrupt_nvic_enable(IRQN_FPU);

    // Without these the three faults escalate to HardFault and lose their explanation.
    SCB->SHCSR |= SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA;

    KOVA_LOG_I(TAG, "Init OK");
}

static bool kova_hal_interrupt_priority_valid(KovaHalInterruptPriority priority) {
    return (priority >= KovaHalInterruptPriorityLowest &&
            priority <= KovaHalInterruptPriorityHighest) ||
           priority == KovaHalInterruptPriorityKamiSama;
}

void kova_hal_interrupt_set_isr_ex(
    KovaHalInterruptId index,
    KovaHalInterruptPriority priority,
    KovaHalInterruptISR isr,
    void* context) {
    kova_check((uint32_t)index < KovaHalInterruptIdMax);
    kova_check(kova_hal_interrupt_has_vector(index));
    kova_check(kova_hal_interrupt_priority_valid(priority));

    uint32_t irqn = kova_hal_interrupt_irqn[index];
    KovaHalInterruptISRPair* pair = &kova_hal_interrupt_isr[index];
    if (isr) {
        kova_check(pair->isr == NULL);
        pair->isr = isr;
        pair->context = context;
        // The vector may run as soon as the line is enabled: it must see the new entry.
        cortex_dmb();
        kova_hal_interrupt_nvic_clear_pending(irqn);
        kova_hal_interrupt_nvic_set_level(irqn, KOVA_HAL_INTERRUPT_LEVEL_BASE - priority);
        kova_hal_interrupt_nvic_enable(irqn);
    } else {
        kova_hal_interrupt_nvic_disable(irqn);
        kova_hal_interrupt_nvic_clear_pending(irqn);
        pair->isr = NULL;
        pair->context = NULL;
    }
}

void kova_hal_interrupt_set_isr(KovaHalInterruptId index, KovaHalInterruptISR isr, void* context) {
    // Normal whether or not the kernel runs yet: a handler attached early still runs once the
    // kernel does, and at a level its critical sections never mask it could not safely release a
    // semaphore or put into a queue.
    kova_hal_interrupt_set_isr_ex(index, KovaHalInterruptPriorityNormal, isr, context);
}

void kova_hal_interrupt_dispatch(void) {
    uint32_t irq = cortex_get_ipsr() - CORTEX_EXC_FIRST_IRQ;
    kova_check(irq < STM32U5_IRQ_COUNT);
    uint8_t index = kova_hal_interrupt_id_map.id[irq];
    kova_check(index != KOVA_HAL_INTERRUPT_NO_ID);

    const KovaHalInterruptISRPair* pair = &kova_hal_interrupt_isr[index];
    kova_check(pair->isr);
    pair->isr(pair->context);
}

void kova_hal_interrupt_unhandled(void) {
    kova_check(false);
}
