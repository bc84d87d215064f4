// Processor and clock reset state, run first at every reset. The image may have been started by
// another firmware with its own clock set-up, so nothing is assumed about the state found.
#include <hal/startup/kova_hal_startup.h>

#include "core.h"
#include "rcc.h"

#define KOVA_HAL_RAM_START 0x20000000u

void SystemInit(void) {
    SCB->CPACR |= SCB_CPACR_FPU_FULL;

    // Back to the multi-speed oscillator first: a PLL or HSE cannot stop while it clocks the core.
    // The switch completes only once MSIS runs, so SWS reporting MSIS also means it is ready.
    RCC->CR |= RCC_CR_MSISON;
    RCC->CFGR1 &= ~RCC_CFGR1_SW_MASK;
    while ((RCC->CFGR1 & RCC_CFGR1_SWS_MASK) != (RCC_CFGR1_SW_MSIS << RCC_CFGR1_SWS_SHIFT)) {
    }
    RCC->CFGR2 = 0;
    RCC->CFGR3 = 0;

    RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLL1ON | RCC_CR_PLL2ON | RCC_CR_PLL3ON);
    // PLL settings may change only once the PLLs have stopped.
    while (RCC->CR & (RCC_CR_PLL1RDY | RCC_CR_PLL2RDY | RCC_CR_PLL3RDY)) {
    }
    RCC->PLL1CFGR = 0;
    RCC->PLL2CFGR = 0;
    RCC->PLL3CFGR = 0;
    // The bypass may change only while HSE is off.
    RCC->CR &= ~RCC_CR_HSEBYP;

    RCC->CIER = 0;

    SCB->VTOR = KOVA_HAL_RAM_START;
}
