#pragma once
// The models' own view of the reset and clock controller (RCC), written from the reference
// manual's register map apart from the firmware's headers, so that a wrong bit on either side
// shows as a disagreement (the oracle test holds both against the vendor's header). A register's
// offset is NAME_OFFSET; a field is NAME_Pos / NAME_Msk; a one-bit flag is its mask.
#include <cstdint>

namespace sim::regs {

constexpr uint32_t RCC_BASE = 0x46020C00u;
constexpr uint32_t RCC_SPAN = 0x400u;

constexpr uint32_t RCC_CR_OFFSET = 0x00u;
constexpr uint32_t RCC_ICSCR1_OFFSET = 0x08u;
constexpr uint32_t RCC_CFGR1_OFFSET = 0x1Cu;
constexpr uint32_t RCC_CFGR2_OFFSET = 0x20u;
constexpr uint32_t RCC_CFGR3_OFFSET = 0x24u;
constexpr uint32_t RCC_PLL1CFGR_OFFSET = 0x28u;
constexpr uint32_t RCC_PLL1DIVR_OFFSET = 0x34u;
constexpr uint32_t RCC_AHB1ENR_OFFSET = 0x88u;
constexpr uint32_t RCC_AHB2ENR1_OFFSET = 0x8Cu;
constexpr uint32_t RCC_AHB2ENR2_OFFSET = 0x90u;
constexpr uint32_t RCC_APB1ENR1_OFFSET = 0x9Cu;
constexpr uint32_t RCC_APB1ENR2_OFFSET = 0xA0u;
constexpr uint32_t RCC_APB2ENR_OFFSET = 0xA4u;
constexpr uint32_t RCC_CCIPR1_OFFSET = 0xE0u;
constexpr uint32_t RCC_CCIPR2_OFFSET = 0xE4u;
constexpr uint32_t RCC_BDCR_OFFSET = 0xF0u;

constexpr uint32_t RCC_CR_MSISON = 1u << 0;
constexpr uint32_t RCC_CR_MSISRDY = 1u << 2;
constexpr uint32_t RCC_CR_MSIKON = 1u << 4;
constexpr uint32_t RCC_CR_MSIKRDY = 1u << 5;
constexpr uint32_t RCC_CR_HSION = 1u << 8;
constexpr uint32_t RCC_CR_HSIRDY = 1u << 10;
constexpr uint32_t RCC_CR_HSI48ON = 1u << 12;
constexpr uint32_t RCC_CR_HSI48RDY = 1u << 13;
constexpr uint32_t RCC_CR_HSEON = 1u << 16;
constexpr uint32_t RCC_CR_HSERDY = 1u << 17;
constexpr uint32_t RCC_CR_PLL1ON = 1u << 24;
constexpr uint32_t RCC_CR_PLL1RDY = 1u << 25;
constexpr uint32_t RCC_CR_PLL2ON = 1u << 26;
constexpr uint32_t RCC_CR_PLL2RDY = 1u << 27;
constexpr uint32_t RCC_CR_PLL3ON = 1u << 28;
constexpr uint32_t RCC_CR_PLL3RDY = 1u << 29;

// ICSCR1: MSIRGSEL picks the MSIS range from MSISRANGE (else the one kept in CSR, 4 MHz from
// reset).
constexpr uint32_t RCC_ICSCR1_MSIRGSEL = 1u << 23;
constexpr uint32_t RCC_ICSCR1_MSISRANGE_Pos = 28u;
constexpr uint32_t RCC_ICSCR1_MSISRANGE_Msk = 0xFu << RCC_ICSCR1_MSISRANGE_Pos;

constexpr uint32_t RCC_CFGR1_SW_Pos = 0u;
constexpr uint32_t RCC_CFGR1_SW_Msk = 0x3u << RCC_CFGR1_SW_Pos;
constexpr uint32_t RCC_CFGR1_SWS_Pos = 2u;
constexpr uint32_t RCC_CFGR1_SWS_Msk = 0x3u << RCC_CFGR1_SWS_Pos;

constexpr uint32_t RCC_CFGR2_HPRE_Pos = 0u;
constexpr uint32_t RCC_CFGR2_HPRE_Msk = 0xFu << RCC_CFGR2_HPRE_Pos;
constexpr uint32_t RCC_CFGR2_PPRE1_Pos = 4u;
constexpr uint32_t RCC_CFGR2_PPRE1_Msk = 0x7u << RCC_CFGR2_PPRE1_Pos;
constexpr uint32_t RCC_CFGR2_PPRE2_Pos = 8u;
constexpr uint32_t RCC_CFGR2_PPRE2_Msk = 0x7u << RCC_CFGR2_PPRE2_Pos;
constexpr uint32_t RCC_CFGR3_PPRE3_Pos = 4u;
constexpr uint32_t RCC_CFGR3_PPRE3_Msk = 0x7u << RCC_CFGR3_PPRE3_Pos;

constexpr uint32_t RCC_PLL1CFGR_PLL1SRC_Pos = 0u;
constexpr uint32_t RCC_PLL1CFGR_PLL1SRC_Msk = 0x3u << RCC_PLL1CFGR_PLL1SRC_Pos;
constexpr uint32_t RCC_PLL1CFGR_PLL1RGE_Pos = 2u;
constexpr uint32_t RCC_PLL1CFGR_PLL1RGE_Msk = 0x3u << RCC_PLL1CFGR_PLL1RGE_Pos;
constexpr uint32_t RCC_PLL1CFGR_PLL1FRACEN = 1u << 4;
constexpr uint32_t RCC_PLL1CFGR_PLL1M_Pos = 8u;
constexpr uint32_t RCC_PLL1CFGR_PLL1M_Msk = 0xFu << RCC_PLL1CFGR_PLL1M_Pos;
constexpr uint32_t RCC_PLL1CFGR_PLL1MBOOST_Pos = 12u;
constexpr uint32_t RCC_PLL1CFGR_PLL1MBOOST_Msk = 0xFu << RCC_PLL1CFGR_PLL1MBOOST_Pos;
constexpr uint32_t RCC_PLL1CFGR_PLL1PEN = 1u << 16;
constexpr uint32_t RCC_PLL1CFGR_PLL1QEN = 1u << 17;
constexpr uint32_t RCC_PLL1CFGR_PLL1REN = 1u << 18;

constexpr uint32_t RCC_PLL1DIVR_PLL1N_Pos = 0u;
constexpr uint32_t RCC_PLL1DIVR_PLL1N_Msk = 0x1FFu << RCC_PLL1DIVR_PLL1N_Pos;
constexpr uint32_t RCC_PLL1DIVR_PLL1P_Pos = 9u;
constexpr uint32_t RCC_PLL1DIVR_PLL1P_Msk = 0x7Fu << RCC_PLL1DIVR_PLL1P_Pos;
constexpr uint32_t RCC_PLL1DIVR_PLL1Q_Pos = 16u;
constexpr uint32_t RCC_PLL1DIVR_PLL1Q_Msk = 0x7Fu << RCC_PLL1DIVR_PLL1Q_Pos;
constexpr uint32_t RCC_PLL1DIVR_PLL1R_Pos = 24u;
constexpr uint32_t RCC_PLL1DIVR_PLL1R_Msk = 0x7Fu << RCC_PLL1DIVR_PLL1R_Pos;

// Peripheral clock enables: a peripheral whose bit is clear is not clocked.
constexpr uint32_t RCC_AHB1ENR_GPDMA1EN = 1u << 0;
constexpr uint32_t RCC_AHB2ENR1_GPIOAEN = 1u << 0; // port x's bit is x above port A's
constexpr uint32_t RCC_AHB2ENR1_GPIOJEN = 1u << 9;
constexpr uint32_t RCC_AHB2ENR1_SDMMC1EN = 1u << 27;
constexpr uint32_t RCC_AHB2ENR2_OCTOSPI1EN = 1u << 4;
constexpr uint32_t RCC_APB1ENR1_TIM5EN = 1u << 3;
constexpr uint32_t RCC_APB1ENR1_SPI2EN = 1u << 14;
constexpr uint32_t RCC_APB1ENR1_USART2EN = 1u << 17;
constexpr uint32_t RCC_APB1ENR1_USART3EN = 1u << 18;
constexpr uint32_t RCC_APB1ENR1_UART4EN = 1u << 19;
constexpr uint32_t RCC_APB1ENR1_UART5EN = 1u << 20;
constexpr uint32_t RCC_APB1ENR1_I2C1EN = 1u << 21;
constexpr uint32_t RCC_APB1ENR1_USART6EN = 1u << 25;
constexpr uint32_t RCC_APB1ENR2_UCPD1EN = 1u << 23;
constexpr uint32_t RCC_APB2ENR_SPI1EN = 1u << 12;
constexpr uint32_t RCC_APB2ENR_TIM8EN = 1u << 13;
constexpr uint32_t RCC_APB2ENR_USART1EN = 1u << 14;

constexpr uint32_t RCC_BDCR_LSEON = 1u << 0;

// CCIPR1/CCIPR2: the USARTs' kernel clocks, every one with the same codes (3 is LSE).
constexpr uint32_t RCC_CCIPR1_USART1SEL_Pos = 0u;
constexpr uint32_t RCC_CCIPR1_USART1SEL_Msk = 0x3u << RCC_CCIPR1_USART1SEL_Pos;
constexpr uint32_t RCC_CCIPR1_USART1SEL_PCLK = 0u;
constexpr uint32_t RCC_CCIPR1_USART1SEL_SYSCLK = 1u;
constexpr uint32_t RCC_CCIPR1_USART1SEL_HSI16 = 2u;
constexpr uint32_t RCC_CCIPR1_USART2SEL_Pos = 2u;
constexpr uint32_t RCC_CCIPR1_USART3SEL_Pos = 4u;
constexpr uint32_t RCC_CCIPR1_UART4SEL_Pos = 6u;
constexpr uint32_t RCC_CCIPR1_UART5SEL_Pos = 8u;
constexpr uint32_t RCC_CCIPR2_USART6SEL_Pos = 16u;
// CCIPR1: I2C1's kernel clock (0 PCLK, 1 SYSCLK, 2 HSI16, 3 MSIK).
constexpr uint32_t RCC_CCIPR1_I2C1SEL_Pos = 10u;
constexpr uint32_t RCC_CCIPR1_I2C1SEL_Msk = 0x3u << RCC_CCIPR1_I2C1SEL_Pos;
constexpr uint32_t RCC_CCIPR1_I2C1SEL_PCLK = 0u;
constexpr uint32_t RCC_CCIPR1_I2C1SEL_SYSCLK = 1u;
constexpr uint32_t RCC_CCIPR1_I2C1SEL_HSI16 = 2u;
// CCIPR1: the 48 MHz clock (ICLK) of SDMMC and USB (0 HSI48, 1 PLL2Q, 2 PLL1Q, 3 MSIK);
// CCIPR2 SDMMCSEL: SDMMC's kernel clock is ICLK (0) or PLL1P (1).
constexpr uint32_t RCC_CCIPR1_ICLKSEL_Pos = 26u;
constexpr uint32_t RCC_CCIPR1_ICLKSEL_Msk = 0x3u << RCC_CCIPR1_ICLKSEL_Pos;
constexpr uint32_t RCC_CCIPR1_ICLKSEL_HSI48 = 0u;
constexpr uint32_t RCC_CCIPR2_SDMMCSEL = 1u << 14;
// CCIPR1: SPI1 and SPI2 kernel clocks (0 PCLK, 1 SYSCLK, 2 HSI16, 3 MSIK).
constexpr uint32_t RCC_CCIPR1_SPI2SEL_Pos = 16u;
constexpr uint32_t RCC_CCIPR1_SPI2SEL_Msk = 0x3u << RCC_CCIPR1_SPI2SEL_Pos;
constexpr uint32_t RCC_CCIPR1_SPI1SEL_Pos = 20u;
constexpr uint32_t RCC_CCIPR1_SPI1SEL_Msk = 0x3u << RCC_CCIPR1_SPI1SEL_Pos;
// CCIPR2: OCTOSPI kernel clock (0 SYSCLK, 1 MSIK, 2 PLL1Q, 3 PLL2Q).
constexpr uint32_t RCC_CCIPR2_OCTOSPISEL_Pos = 20u;
constexpr uint32_t RCC_CCIPR2_OCTOSPISEL_Msk = 0x3u << RCC_CCIPR2_OCTOSPISEL_Pos;

} // namespace sim::regs
