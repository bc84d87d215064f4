#pragma once
// Reset and clock controller (RCC) of the STM32U5, non-secure alias. Layout after the RCC register
// map of the reference manual; only the bits the board support uses are named.

#include "reg.h"

typedef struct {
    KovaReg32 CR; // 0x00 clock sources on/ready
    uint32_t reserved0;
    KovaReg32 ICSCR1; // 0x08 MSI calibration and ranges
    KovaReg32 ICSCR2;
    KovaReg32 ICSCR3; // 0x10 HSI16 calibration
    KovaReg32 CRRCR;  // 0x14 HSI48 calibration
    uint32_t reserved1;
    KovaReg32 CFGR1;    // 0x1C system clock switch
    KovaReg32 CFGR2;    // 0x20 AHB / APB1 / APB2 prescalers
    KovaReg32 CFGR3;    // 0x24 APB3 prescaler
    KovaReg32 PLL1CFGR; // 0x28
    KovaReg32 PLL2CFGR;
    KovaReg32 PLL3CFGR;
    KovaReg32 PLL1DIVR; // 0x34
    KovaReg32 PLL1FRACR;
    KovaReg32 PLL2DIVR;
    KovaReg32 PLL2FRACR;
    KovaReg32 PLL3DIVR;
    KovaReg32 PLL3FRACR; // 0x48
    uint32_t reserved2;
    KovaReg32 CIER; // 0x50 clock interrupt enable
    KovaReg32 CIFR;
    KovaReg32 CICR;
    uint32_t reserved3;
    KovaReg32 AHB1RSTR; // 0x60
    KovaReg32 AHB2RSTR1;
    KovaReg32 AHB2RSTR2;
    KovaReg32 AHB3RSTR;
    uint32_t reserved4;
    KovaReg32 APB1RSTR1; // 0x74
    KovaReg32 APB1RSTR2;
    KovaReg32 APB2RSTR;
    KovaReg32 APB3RSTR;
    uint32_t reserved5;
    KovaReg32 AHB1ENR; // 0x88
    KovaReg32 AHB2ENR1;
    KovaReg32 AHB2ENR2;
    KovaReg32 AHB3ENR;
    uint32_t reserved6;
    KovaReg32 APB1ENR1; // 0x9C
    KovaReg32 APB1ENR2;
    KovaReg32 APB2ENR;
    KovaReg32 APB3ENR;
    uint32_t reserved7;
    KovaReg32 AHB1SMENR; // 0xB0 clocks kept in Sleep/Stop
    KovaReg32 AHB2SMENR1;
    KovaReg32 AHB2SMENR2;
    KovaReg32 AHB3SMENR;
    uint32_t reserved8;
    KovaReg32 APB1SMENR1; // 0xC4
    KovaReg32 APB1SMENR2;
    KovaReg32 APB2SMENR;
    KovaReg32 APB3SMENR;
    uint32_t reserved9;
    KovaReg32 SRDAMR; // 0xD8
    uint32_t reserved10;
    KovaReg32 CCIPR1; // 0xE0 kernel clock selection
    KovaReg32 CCIPR2;
    KovaReg32 CCIPR3;
    uint32_t reserved11;
    KovaReg32 BDCR; // 0xF0 backup domain: LSE, LSI, RTC clock
    KovaReg32 CSR;  // 0xF4 reset flags
    uint32_t reserved12[6];
    KovaReg32 SECCFGR; // 0x110
    KovaReg32 PRIVCFGR;
} RCC_Type;

#define RCC_BASE 0x46020C00u
#define RCC ((RCC_Type*)RCC_BASE)

// CR
#define RCC_CR_MSISON KOVA_BIT(0)
#define RCC_CR_MSISRDY KOVA_BIT(2)
#define RCC_CR_HSION KOVA_BIT(8)
#define RCC_CR_HSIRDY KOVA_BIT(10)
#define RCC_CR_HSI48ON KOVA_BIT(12)
#define RCC_CR_HSI48RDY KOVA_BIT(13)
#define RCC_CR_HSEON KOVA_BIT(16)
#define RCC_CR_HSERDY KOVA_BIT(17)
#define RCC_CR_HSEBYP KOVA_BIT(18)
#define RCC_CR_CSSON KOVA_BIT(19)
#define RCC_CR_PLL1ON KOVA_BIT(24)
#define RCC_CR_PLL1RDY KOVA_BIT(25)
#define RCC_CR_PLL2ON KOVA_BIT(26)
#define RCC_CR_PLL2RDY KOVA_BIT(27)
#define RCC_CR_PLL3ON KOVA_BIT(28)
#define RCC_CR_PLL3RDY KOVA_BIT(29)

// CFGR1: SW selects the system clock, SWS reports the one in use (same encoding, shifted by 2).
#define RCC_CFGR1_SW_MASK 0x3u
#define RCC_CFGR1_SW_MSIS 0x0u
#define RCC_CFGR1_SW_HSI16 0x1u
#define RCC_CFGR1_SW_HSE 0x2u
#define RCC_CFGR1_SW_PLL1 0x3u
#define RCC_CFGR1_SWS_SHIFT 2u
#define RCC_CFGR1_SWS_MASK (0x3u << RCC_CFGR1_SWS_SHIFT)

// CFGR2 / CFGR3 prescalers: HPRE 0..15 (0xxx = /1), PPREx 0..7 (0xx = /1).
#define RCC_CFGR2_HPRE_SHIFT 0u
#define RCC_CFGR2_HPRE_MASK (0xFu << RCC_CFGR2_HPRE_SHIFT)
#define RCC_CFGR2_PPRE1_SHIFT 4u
#define RCC_CFGR2_PPRE1_MASK (0x7u << RCC_CFGR2_PPRE1_SHIFT)
#define RCC_CFGR2_PPRE2_SHIFT 8u
#define RCC_CFGR2_PPRE2_MASK (0x7u << RCC_CFGR2_PPRE2_SHIFT)
#define RCC_CFGR3_PPRE3_SHIFT 4u
#define RCC_CFGR3_PPRE3_MASK (0x7u << RCC_CFGR3_PPRE3_SHIFT)

// PLL1CFGR
#define RCC_PLL1CFGR_SRC_MASK 0x3u
#define RCC_PLL1CFGR_SRC_NONE 0x0u
#define RCC_PLL1CFGR_SRC_MSIS 0x1u
#define RCC_PLL1CFGR_SRC_HSI16 0x2u
#define RCC_PLL1CFGR_SRC_HSE 0x3u
#define RCC_PLL1CFGR_RGE_SHIFT 2u // input range: 0/1 = 4-8 MHz, 3 = 8-16 MHz
#define RCC_PLL1CFGR_RGE_MASK (0x3u << RCC_PLL1CFGR_RGE_SHIFT)
#define RCC_PLL1CFGR_FRACEN KOVA_BIT(4)
#define RCC_PLL1CFGR_M_SHIFT 8u // divider M - 1
#define RCC_PLL1CFGR_M_MASK (0xFu << RCC_PLL1CFGR_M_SHIFT)
#define RCC_PLL1CFGR_MBOOST_SHIFT 12u
#define RCC_PLL1CFGR_MBOOST_MASK (0xFu << RCC_PLL1CFGR_MBOOST_SHIFT)
#define RCC_PLL1CFGR_PEN KOVA_BIT(16)
#define RCC_PLL1CFGR_QEN KOVA_BIT(17)
#define RCC_PLL1CFGR_REN KOVA_BIT(18)

// PLL1DIVR: every field holds the factor minus one.
#define RCC_PLL1DIVR_N_SHIFT 0u
#define RCC_PLL1DIVR_N_MASK (0x1FFu << RCC_PLL1DIVR_N_SHIFT)
#define RCC_PLL1DIVR_P_SHIFT 9u
#define RCC_PLL1DIVR_P_MASK (0x7Fu << RCC_PLL1DIVR_P_SHIFT)
#define RCC_PLL1DIVR_Q_SHIFT 16u
#define RCC_PLL1DIVR_Q_MASK (0x7Fu << RCC_PLL1DIVR_Q_SHIFT)
#define RCC_PLL1DIVR_R_SHIFT 24u
#define RCC_PLL1DIVR_R_MASK (0x7Fu << RCC_PLL1DIVR_R_SHIFT)

// CIER: ready interrupts of the clock sources.
#define RCC_CIER_LSIRDYIE KOVA_BIT(0)
#define RCC_CIER_LSERDYIE KOVA_BIT(1)
#define RCC_CIER_MSISRDYIE KOVA_BIT(2)
#define RCC_CIER_HSIRDYIE KOVA_BIT(3)
#define RCC_CIER_HSERDYIE KOVA_BIT(4)
#define RCC_CIER_HSI48RDYIE KOVA_BIT(5)
#define RCC_CIER_PLL1RDYIE KOVA_BIT(6)
#define RCC_CIER_PLL2RDYIE KOVA_BIT(7)
#define RCC_CIER_PLL3RDYIE KOVA_BIT(8)

// CIFR / CICR: the HSE clock security flag (it raises the NMI) and its clear bit.
#define RCC_CIFR_HSECSSF KOVA_BIT(10)
#define RCC_CICR_HSECSSC KOVA_BIT(10)

// AHB1ENR
#define RCC_AHB1ENR_GPDMA1EN KOVA_BIT(0)
#define RCC_AHB1ENR_FLASHEN KOVA_BIT(8)
#define RCC_AHB1ENR_CRCEN KOVA_BIT(12)
#define RCC_AHB1ENR_BKPSRAMEN KOVA_BIT(28)
#define RCC_AHB1ENR_SRAM1EN KOVA_BIT(31)

// AHB2ENR1: GPIO ports A (bit 0) to J (bit 9).
#define RCC_AHB2ENR1_GPIOEN(port) KOVA_BIT(port)
#define RCC_AHB2ENR1_OTGEN KOVA_BIT(14)
#define RCC_AHB2ENR1_RNGEN KOVA_BIT(18)
#define RCC_AHB2ENR1_OCTOSPIMEN KOVA_BIT(21)
#define RCC_AHB2ENR1_SDMMC1EN KOVA_BIT(27)
#define RCC_AHB2ENR1_SRAM2EN KOVA_BIT(30)
#define RCC_AHB2ENR1_SRAM3EN KOVA_BIT(31)

// AHB2ENR2
#define RCC_AHB2ENR2_OCTOSPI1EN KOVA_BIT(4)

// AHB3ENR
#define RCC_AHB3ENR_PWREN KOVA_BIT(2)
#define RCC_AHB3ENR_LPDMA1EN KOVA_BIT(9)
#define RCC_AHB3ENR_SRAM4EN KOVA_BIT(31)

// APB1ENR1
#define RCC_APB1ENR1_TIM5EN KOVA_BIT(3)
#define RCC_APB1ENR1_SPI2EN KOVA_BIT(14)
#define RCC_APB1ENR1_USART2EN KOVA_BIT(17)
#define RCC_APB1ENR1_USART3EN KOVA_BIT(18)
#define RCC_APB1ENR1_UART4EN KOVA_BIT(19)
#define RCC_APB1ENR1_UART5EN KOVA_BIT(20)
#define RCC_APB1ENR1_I2C1EN KOVA_BIT(21)
#define RCC_APB1ENR1_USART6EN KOVA_BIT(25)

// APB1ENR2
#define RCC_APB1ENR2_UCPD1EN KOVA_BIT(23)

// APB2ENR
#define RCC_APB2ENR_SPI1EN KOVA_BIT(12)
#define RCC_APB2ENR_TIM8EN KOVA_BIT(13)
#define RCC_APB2ENR_USART1EN KOVA_BIT(14)
#define RCC_APB2ENR_SAI1EN KOVA_BIT(21)

// APB3ENR
#define RCC_APB3ENR_SYSCFGEN KOVA_BIT(1)
#define RCC_APB3ENR_RTCAPBEN KOVA_BIT(21)

// BDCR (write-protected: PWR->DBPR.DBP must be set first)
#define RCC_BDCR_LSEON KOVA_BIT(0)
#define RCC_BDCR_LSERDY KOVA_BIT(1)
#define RCC_BDCR_LSEBYP KOVA_BIT(2)
#define RCC_BDCR_LSEDRV_SHIFT 3u
#define RCC_BDCR_LSEDRV_MASK (0x3u << RCC_BDCR_LSEDRV_SHIFT)
#define RCC_BDCR_LSECSSON KOVA_BIT(5)
#define RCC_BDCR_LSECSSD KOVA_BIT(6)
#define RCC_BDCR_LSESYSEN KOVA_BIT(7)
#define RCC_BDCR_RTCSEL_SHIFT 8u
#define RCC_BDCR_RTCSEL_MASK (0x3u << RCC_BDCR_RTCSEL_SHIFT)
#define RCC_BDCR_RTCSEL_LSE (0x1u << RCC_BDCR_RTCSEL_SHIFT)
#define RCC_BDCR_RTCSEL_LSI (0x2u << RCC_BDCR_RTCSEL_SHIFT)
#define RCC_BDCR_LSESYSRDY KOVA_BIT(11)
#define RCC_BDCR_RTCEN KOVA_BIT(15)
#define RCC_BDCR_BDRST KOVA_BIT(16)
#define RCC_BDCR_LSION KOVA_BIT(26)
#define RCC_BDCR_LSIRDY KOVA_BIT(27)

// CSR: reset cause flags (sticky until RMVF is written).
#define RCC_CSR_RMVF KOVA_BIT(23)
#define RCC_CSR_OBLRSTF KOVA_BIT(25)
#define RCC_CSR_PINRSTF KOVA_BIT(26)
#define RCC_CSR_BORRSTF KOVA_BIT(27)
#define RCC_CSR_SFTRSTF KOVA_BIT(28)
#define RCC_CSR_IWDGRSTF KOVA_BIT(29)
#define RCC_CSR_WWDGRSTF KOVA_BIT(30)
#define RCC_CSR_LPWRRSTF KOVA_BIT(31)
