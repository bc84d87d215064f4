// Clock tree: the 160 MHz system clock from PLL1 on the multi-speed oscillator, and the kernel
// clocks of the peripherals whose drivers do not choose their own.
//
// The order is the one the part demands when the frequency rises: voltage range 1 first, then
// the EPOD booster (its clock is PLL1's source, so that is chosen first), then the flash wait
// states, and only then the switch to the locked PLL.
#include <hal/clock/kova_hal_clock.h>

#include <kova/core/log.h>

#include "flash.h"
#include "pwr.h"
#include "rcc.h"
#include "spi.h"

#define TAG "KovaHalClock"

// MSIS runs at 4 MHz from reset. M 1 keeps PLL1's input in its 4-8 MHz range (RGE 0), N 80 gives
// a 320 MHz VCO and R 2 the 160 MHz system clock. The booster's input is MSIS / 1 = 4 MHz, the
// lowest it takes.
#define KOVA_HAL_CLOCK_PLL1_M 1u
#define KOVA_HAL_CLOCK_PLL1_N 80u
#define KOVA_HAL_CLOCK_PLL1_R 2u
// Range 1 at 160 MHz needs four flash wait states.
#define KOVA_HAL_CLOCK_FLASH_LATENCY 4u

static void kova_hal_clock_raise_voltage(void) {
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    PWR->VOSR = (PWR->VOSR & ~PWR_VOSR_VOS_MASK) | PWR_VOSR_VOS_RANGE1;
    while (!(PWR->VOSR & PWR_VOSR_VOSRDY)) {
    }
}

static void kova_hal_clock_start_pll1(void) {
    RCC->PLL1CFGR = RCC_PLL1CFGR_SRC_MSIS | ((KOVA_HAL_CLOCK_PLL1_M - 1u) << RCC_PLL1CFGR_M_SHIFT) |
                    RCC_PLL1CFGR_REN;
    RCC->PLL1DIVR = ((KOVA_HAL_CLOCK_PLL1_N - 1u) << RCC_PLL1DIVR_N_SHIFT) |
                    ((KOVA_HAL_CLOCK_PLL1_R - 1u) << RCC_PLL1DIVR_R_SHIFT);
    PWR->VOSR |= PWR_VOSR_BOOSTEN;
    while (!(PWR->VOSR & PWR_VOSR_BOOSTRDY)) {
    }
    FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY_MASK) |
                 (KOVA_HAL_CLOCK_FLASH_LATENCY << FLASH_ACR_LATENCY_SHIFT);
    // The new latency must be in force before the clock rises.
    while ((FLASH->ACR & FLASH_ACR_LATENCY_MASK) !=
           (KOVA_HAL_CLOCK_FLASH_LATENCY << FLASH_ACR_LATENCY_SHIFT)) {
    }
    RCC->CR |= RCC_CR_PLL1ON;
    while (!(RCC->CR & RCC_CR_PLL1RDY)) {
    }
}

static void kova_hal_clock_switch_to_pll1(void) {
    RCC->CFGR2 = 0; // HCLK and PCLK1/2 = SYSCLK
    RCC->CFGR3 = 0; // PCLK3 = SYSCLK
    RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW_MASK) | RCC_CFGR1_SW_PLL1;
    while ((RCC->CFGR1 & RCC_CFGR1_SWS_MASK) != (RCC_CFGR1_SW_PLL1 << RCC_CFGR1_SWS_SHIFT)) {
    }
}

// SPI1 drives the back display's SSD1320, whose serial clock may not exceed 10 MHz: HSI16 with
// the preset's divider of 2 gives 8 MHz (from the 160 MHz PCLK2 it would be 80 MHz). SPI2 shifts
// the front display's scan registers from the system clock.
static void kova_hal_clock_select_kernel_clocks(void) {
    RCC->CR |= RCC_CR_HSION;
    while (!(RCC->CR & RCC_CR_HSIRDY)) {
    }
    RCC->CCIPR1 = (RCC->CCIPR1 & ~(RCC_CCIPR1_SPI1SEL_MASK | RCC_CCIPR1_SPI2SEL_MASK)) |
                  (RCC_SPISEL_HSI16 << RCC_CCIPR1_SPI1SEL_SHIFT) |
                  (RCC_SPISEL_SYSCLK << RCC_CCIPR1_SPI2SEL_SHIFT);
}

void kova_hal_clock_init_early(void) {
    // SystemInit starts every boot on MSIS: PLL1 already clocking the system means this bring-up
    // has run since, and PLL1's settings may not change while it runs.
    if ((RCC->CFGR1 & RCC_CFGR1_SWS_MASK) == (RCC_CFGR1_SW_PLL1 << RCC_CFGR1_SWS_SHIFT))
        return;
    kova_hal_clock_raise_voltage();
    kova_hal_clock_start_pll1();
    kova_hal_clock_switch_to_pll1();
    kova_hal_clock_select_kernel_clocks();
}

void kova_hal_clock_init(void) {
    KOVA_LOG_I(TAG, "Init OK");
}
