// The vector table, indexed by exception number: the stack top, the reset entry, the processor
// exceptions and then one entry per device interrupt (exception 16 + n). The simulated CPU calls
// it exactly as the processor does.
#include <hal/startup/kova_hal_startup.h>

#include <hal/kova_hal_interrupt.h>
#include <hal/os/kova_hal_os.h>

#include <stddef.h>

#include "core.h"
#include "irqn.h"

typedef void (*KovaHalVector)(void);

// The kernel's Cortex-M33 port brings these; the simulated kernel switches tasks without them.
extern "C" void SVC_Handler(void) __attribute__((weak));
extern "C" void PendSV_Handler(void) __attribute__((weak));

extern "C" const KovaHalVector kova_hal_vector_table[CORTEX_EXC_FIRST_IRQ + STM32U5_IRQ_COUNT]
    __attribute__((used)) = {
        (KovaHalVector)(uintptr_t)&_estack, // 0 stack top
        Reset_Handler,                      // 1
        NMI_Handler,                        // 2
        HardFault_Handler,                  // 3
        MemManage_Handler,                  // 4
        BusFault_Handler,                   // 5
        UsageFault_Handler,                 // 6
        NULL,                               // 7 SecureFault: TrustZone is off
        NULL,                               // 8
        NULL,                               // 9
        NULL,                               // 10
        SVC_Handler,                        // 11 kernel port
        DebugMon_Handler,                   // 12
        NULL,                               // 13
        PendSV_Handler,                     // 14 kernel port
        SysTick_Handler,                    // 15
        kova_hal_interrupt_unhandled,       // 16 WWDG
        kova_hal_interrupt_unhandled,       // 17 PVD_PVM
        kova_hal_interrupt_unhandled,       // 18 RTC
        kova_hal_interrupt_unhandled,       // 19 RTC_S
        TAMP_IRQHandler,                    // 20 TAMP
        kova_hal_interrupt_unhandled,       // 21 RAMCFG
        kova_hal_interrupt_unhandled,       // 22 FLASH
        kova_hal_interrupt_unhandled,       // 23 FLASH_S
        kova_hal_interrupt_unhandled,       // 24 GTZC
        kova_hal_interrupt_dispatch,        // 25 RCC
        kova_hal_interrupt_unhandled,       // 26 RCC_S
        kova_hal_interrupt_dispatch,        // 27 EXTI0
        kova_hal_interrupt_dispatch,        // 28 EXTI1
        kova_hal_interrupt_dispatch,        // 29 EXTI2
        kova_hal_interrupt_dispatch,        // 30 EXTI3
        kova_hal_interrupt_dispatch,        // 31 EXTI4
        kova_hal_interrupt_dispatch,        // 32 EXTI5
        kova_hal_interrupt_dispatch,        // 33 EXTI6
        kova_hal_interrupt_dispatch,        // 34 EXTI7
        kova_hal_interrupt_dispatch,        // 35 EXTI8
        kova_hal_interrupt_dispatch,        // 36 EXTI9
        kova_hal_interrupt_dispatch,        // 37 EXTI10
        kova_hal_interrupt_dispatch,        // 38 EXTI11
        kova_hal_interrupt_dispatch,        // 39 EXTI12
        kova_hal_interrupt_dispatch,        // 40 EXTI13
        kova_hal_interrupt_dispatch,        // 41 EXTI14
        kova_hal_interrupt_dispatch,        // 42 EXTI15
        kova_hal_interrupt_unhandled,       // 43 IWDG
        kova_hal_interrupt_unhandled,       // 44 SAES
        kova_hal_interrupt_dispatch,        // 45 GPDMA1_CH0
        kova_hal_interrupt_dispatch,        // 46 GPDMA1_CH1
        kova_hal_interrupt_dispatch,        // 47 GPDMA1_CH2
        kova_hal_interrupt_dispatch,        // 48 GPDMA1_CH3
        kova_hal_interrupt_dispatch,        // 49 GPDMA1_CH4
        kova_hal_interrupt_dispatch,        // 50 GPDMA1_CH5
        kova_hal_interrupt_dispatch,        // 51 GPDMA1_CH6
        kova_hal_interrupt_dispatch,        // 52 GPDMA1_CH7
        kova_hal_interrupt_unhandled,       // 53 ADC1_2
        kova_hal_interrupt_unhandled,       // 54 DAC1
        kova_hal_interrupt_unhandled,       // 55 FDCAN1_IT0
        kova_hal_interrupt_unhandled,       // 56 FDCAN1_IT1
        kova_hal_interrupt_unhandled,       // 57 TIM1_BRK
        kova_hal_interrupt_unhandled,       // 58 TIM1_UP
        kova_hal_interrupt_unhandled,       // 59 TIM1_TRG_COM
        kova_hal_interrupt_unhandled,       // 60 TIM1_CC
        kova_hal_interrupt_unhandled,       // 61 TIM2
        kova_hal_interrupt_unhandled,       // 62 TIM3
        kova_hal_interrupt_unhandled,       // 63 TIM4
        kova_hal_interrupt_dispatch,        // 64 TIM5
        kova_hal_interrupt_unhandled,       // 65 TIM6
        kova_hal_interrupt_unhandled,       // 66 TIM7
        kova_hal_interrupt_unhandled,       // 67 TIM8_BRK
        kova_hal_interrupt_unhandled,       // 68 TIM8_UP
        kova_hal_interrupt_unhandled,       // 69 TIM8_TRG_COM
        kova_hal_interrupt_unhandled,       // 70 TIM8_CC
        kova_hal_interrupt_unhandled,       // 71 I2C1_EV
        kova_hal_interrupt_unhandled,       // 72 I2C1_ER
        kova_hal_interrupt_unhandled,       // 73 I2C2_EV
        kova_hal_interrupt_unhandled,       // 74 I2C2_ER
        kova_hal_interrupt_unhandled,       // 75 SPI1
        kova_hal_interrupt_unhandled,       // 76 SPI2
        kova_hal_interrupt_dispatch,        // 77 USART1
        kova_hal_interrupt_dispatch,        // 78 USART2
        kova_hal_interrupt_dispatch,        // 79 USART3
        kova_hal_interrupt_dispatch,        // 80 UART4
        kova_hal_interrupt_dispatch,        // 81 UART5
        kova_hal_interrupt_dispatch,        // 82 LPUART1
        kova_hal_interrupt_dispatch,        // 83 LPTIM1
        kova_hal_interrupt_dispatch,        // 84 LPTIM2
        kova_hal_interrupt_unhandled,       // 85 TIM15
        kova_hal_interrupt_unhandled,       // 86 TIM16
        kova_hal_interrupt_unhandled,       // 87 TIM17
        kova_hal_interrupt_unhandled,       // 88 COMP
        kova_hal_interrupt_dispatch,        // 89 OTG_HS
        kova_hal_interrupt_unhandled,       // 90 CRS
        kova_hal_interrupt_unhandled,       // 91 FMC
        kova_hal_interrupt_unhandled,       // 92 OCTOSPI1
        kova_hal_interrupt_unhandled,       // 93 PWR_S3WU
        kova_hal_interrupt_dispatch,        // 94 SDMMC1
        kova_hal_interrupt_unhandled,       // 95 SDMMC2
        kova_hal_interrupt_dispatch,        // 96 GPDMA1_CH8
        kova_hal_interrupt_dispatch,        // 97 GPDMA1_CH9
        kova_hal_interrupt_dispatch,        // 98 GPDMA1_CH10
        kova_hal_interrupt_dispatch,        // 99 GPDMA1_CH11
        kova_hal_interrupt_dispatch,        // 100 GPDMA1_CH12
        kova_hal_interrupt_dispatch,        // 101 GPDMA1_CH13
        kova_hal_interrupt_dispatch,        // 102 GPDMA1_CH14
        kova_hal_interrupt_dispatch,        // 103 GPDMA1_CH15
        kova_hal_interrupt_unhandled,       // 104 I2C3_EV
        kova_hal_interrupt_unhandled,       // 105 I2C3_ER
        kova_hal_interrupt_unhandled,       // 106 SAI1
        kova_hal_interrupt_unhandled,       // 107 SAI2
        kova_hal_interrupt_unhandled,       // 108 TSC
        kova_hal_interrupt_unhandled,       // 109 AES
        kova_hal_interrupt_unhandled,       // 110 RNG
        FPU_IRQHandler,                     // 111 FPU
        kova_hal_interrupt_unhandled,       // 112 HASH
        kova_hal_interrupt_unhandled,       // 113 PKA
        kova_hal_interrupt_dispatch,        // 114 LPTIM3
        kova_hal_interrupt_unhandled,       // 115 SPI3
        kova_hal_interrupt_unhandled,       // 116 I2C4_ER
        kova_hal_interrupt_unhandled,       // 117 I2C4_EV
        kova_hal_interrupt_unhandled,       // 118 MDF1_FLT0
        kova_hal_interrupt_unhandled,       // 119 MDF1_FLT1
        kova_hal_interrupt_unhandled,       // 120 MDF1_FLT2
        kova_hal_interrupt_unhandled,       // 121 MDF1_FLT3
        kova_hal_interrupt_dispatch,        // 122 UCPD1
        kova_hal_interrupt_unhandled,       // 123 ICACHE
        kova_hal_interrupt_unhandled,       // 124 OTFDEC1
        kova_hal_interrupt_unhandled,       // 125 OTFDEC2
        kova_hal_interrupt_dispatch,        // 126 LPTIM4
        kova_hal_interrupt_unhandled,       // 127 DCACHE1
        kova_hal_interrupt_unhandled,       // 128 ADF1
        kova_hal_interrupt_unhandled,       // 129 ADC4
        kova_hal_interrupt_dispatch,        // 130 LPDMA1_CH0
        kova_hal_interrupt_dispatch,        // 131 LPDMA1_CH1
        kova_hal_interrupt_dispatch,        // 132 LPDMA1_CH2
        kova_hal_interrupt_dispatch,        // 133 LPDMA1_CH3
        kova_hal_interrupt_dispatch,        // 134 DMA2D
        kova_hal_interrupt_unhandled,       // 135 DCMI_PSSI
        kova_hal_interrupt_unhandled,       // 136 OCTOSPI2
        kova_hal_interrupt_unhandled,       // 137 MDF1_FLT4
        kova_hal_interrupt_unhandled,       // 138 MDF1_FLT5
        kova_hal_interrupt_unhandled,       // 139 CORDIC
        kova_hal_interrupt_unhandled,       // 140 FMAC
        kova_hal_interrupt_unhandled,       // 141 LSECSSD
        kova_hal_interrupt_dispatch,        // 142 USART6
        kova_hal_interrupt_unhandled,       // 143 I2C5_ER
        kova_hal_interrupt_unhandled,       // 144 I2C5_EV
        kova_hal_interrupt_unhandled,       // 145 I2C6_ER
        kova_hal_interrupt_unhandled,       // 146 I2C6_EV
        kova_hal_interrupt_unhandled,       // 147 HSPI1
        kova_hal_interrupt_unhandled,       // 148 GPU2D
        kova_hal_interrupt_unhandled,       // 149 GPU2D_ER
        kova_hal_interrupt_unhandled,       // 150 GFXMMU
        kova_hal_interrupt_unhandled,       // 151 LTDC
        kova_hal_interrupt_unhandled,       // 152 LTDC_ER
        kova_hal_interrupt_unhandled,       // 153 DSI
        kova_hal_interrupt_unhandled,       // 154 DCACHE2
};
