#pragma once
// The interrupt registry: drivers attach a handler and a context to a device interrupt by id, and
// the device vectors call them. Also the processor fault handlers and the clock-security handlers.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// X(id, device interrupt) for every registry id, in id order: KovaHalInterruptId<id> is served by
// device interrupt IRQN_<device interrupt>. GPU2D and GPU2DError have no vector in this system and
// cannot be given a handler.
#define KOVA_HAL_INTERRUPT_LIST(X)                                                                 \
    X(SdMmc1, SDMMC1)                                                                              \
    X(GPDMA1Channel0, GPDMA1_CH0)                                                                  \
    X(GPDMA1Channel1, GPDMA1_CH1)                                                                  \
    X(GPDMA1Channel2, GPDMA1_CH2)                                                                  \
    X(GPDMA1Channel3, GPDMA1_CH3)                                                                  \
    X(GPDMA1Channel4, GPDMA1_CH4)                                                                  \
    X(GPDMA1Channel5, GPDMA1_CH5)                                                                  \
    X(GPDMA1Channel6, GPDMA1_CH6)                                                                  \
    X(GPDMA1Channel7, GPDMA1_CH7)                                                                  \
    X(GPDMA1Channel8, GPDMA1_CH8)                                                                  \
    X(GPDMA1Channel9, GPDMA1_CH9)                                                                  \
    X(GPDMA1Channel10, GPDMA1_CH10)                                                                \
    X(GPDMA1Channel11, GPDMA1_CH11)                                                                \
    X(GPDMA1Channel12, GPDMA1_CH12)                                                                \
    X(GPDMA1Channel13, GPDMA1_CH13)                                                                \
    X(GPDMA1Channel14, GPDMA1_CH14)                                                                \
    X(GPDMA1Channel15, GPDMA1_CH15)                                                                \
    X(LPDMA1Channel0, LPDMA1_CH0)                                                                  \
    X(LPDMA1Channel1, LPDMA1_CH1)                                                                  \
    X(LPDMA1Channel2, LPDMA1_CH2)                                                                  \
    X(LPDMA1Channel3, LPDMA1_CH3)                                                                  \
    X(DMA2D, DMA2D)                                                                                \
    X(GPU2D, GPU2D)                                                                                \
    X(GPU2DError, GPU2D_ER)                                                                        \
    X(Usart1, USART1)                                                                              \
    X(Usart2, USART2)                                                                              \
    X(Usart3, USART3)                                                                              \
    X(Usart6, USART6)                                                                              \
    X(Uart4, UART4)                                                                                \
    X(Uart5, UART5)                                                                                \
    X(Rcc, RCC)                                                                                    \
    X(LPUART1, LPUART1)                                                                            \
    X(LPTIM1, LPTIM1)                                                                              \
    X(LPTIM2, LPTIM2)                                                                              \
    X(LPTIM3, LPTIM3)                                                                              \
    X(LPTIM4, LPTIM4)                                                                              \
    X(UCPD1, UCPD1)                                                                                \
    X(USBHS, OTG_HS)                                                                               \
    X(Exti0, EXTI0)                                                                                \
    X(Exti1, EXTI1)                                                                                \
    X(Exti2, EXTI2)                                                                                \
    X(Exti3, EXTI3)                                                                                \
    X(Exti4, EXTI4)                                                                                \
    X(Exti5, EXTI5)                                                                                \
    X(Exti6, EXTI6)                                                                                \
    X(Exti7, EXTI7)                                                                                \
    X(Exti8, EXTI8)                                                                                \
    X(Exti9, EXTI9)                                                                                \
    X(Exti10, EXTI10)                                                                              \
    X(Exti11, EXTI11)                                                                              \
    X(Exti12, EXTI12)                                                                              \
    X(Exti13, EXTI13)                                                                              \
    X(Exti14, EXTI14)                                                                              \
    X(Exti15, EXTI15)                                                                              \
    X(Tim5, TIM5)

#define KOVA_HAL_INTERRUPT_ENUM_ROW(id, irq) KovaHalInterruptId##id,
typedef enum {
    KOVA_HAL_INTERRUPT_LIST(KOVA_HAL_INTERRUPT_ENUM_ROW) KovaHalInterruptIdMax, // 55
} KovaHalInterruptId;
#undef KOVA_HAL_INTERRUPT_ENUM_ROW

// Hardware level = 10 - priority (0 is the most urgent level, 15 the least). Levels 5 and above are
// masked by the kernel's critical sections; KamiSama (level 4) is not and must not call the kernel.
typedef enum {
    KovaHalInterruptPriorityLowest = -3,
    KovaHalInterruptPriorityLower = -2,
    KovaHalInterruptPriorityLow = -1,
    KovaHalInterruptPriorityNormal = 0,
    KovaHalInterruptPriorityHigh = 1,
    KovaHalInterruptPriorityHigher = 2,
    KovaHalInterruptPriorityHighest = 3,
    KovaHalInterruptPriorityKamiSama = 6,
} KovaHalInterruptPriority;

typedef void (*KovaHalInterruptISR)(void* context);

// Thread context (board bring-up on "Init"). Tamper interrupt at level 0, PendSV and the FPU
// interrupt at level 15 (every floating-point exception source off), MemManage, BusFault and
// UsageFault as handlers of their own; logs "Init OK" under "KovaHalInterrupt".
void kova_hal_interrupt_init(void);

// Thread context. With a handler: the entry must be empty (remove a handler with NULL before
// setting another); the handler and context are stored, a pending request is cleared, the level
// set and the interrupt enabled. With NULL: the interrupt is disabled, a pending request cleared
// and the entry emptied. An id out of range or without a vector, a priority outside -3..3 and
// 6, or a second handler: "kova_check failed".
void kova_hal_interrupt_set_isr_ex(
    KovaHalInterruptId index,
    KovaHalInterruptPriority priority,
    KovaHalInterruptISR isr,
    void* context);
// As kova_hal_interrupt_set_isr_ex with priority Normal, also before the kernel runs (KamiSama
// there would put the handler above the kernel's critical sections for good).
void kova_hal_interrupt_set_isr(KovaHalInterruptId index, KovaHalInterruptISR isr, void* context);

// Any context. Name of an exception number (2..15: the processor's, 16 and up: the device
// interrupt's), or NULL when it has none.
const char* kova_hal_interrupt_get_name(uint8_t exception_number);

// Exception handlers, for the vector table.
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void TAMP_IRQHandler(void);
void FPU_IRQHandler(void);
// The vector of every device interrupt the registry serves: calls the entry of the active
// interrupt; an empty entry is "kova_check failed".
void kova_hal_interrupt_dispatch(void);
// Device interrupts with neither a registry entry nor a handler of their own:
// "kova_check failed".
void kova_hal_interrupt_unhandled(void);

#ifdef __cplusplus
}
#endif
