#pragma once
// USART/UART peripherals of the STM32U5 (non-secure aliases), FIFO-capable layout. Bit names
// follow the reference manual's register descriptions; only the bits the board support and the
// simulated ports use are named.

#include "reg.h"

typedef struct {
    KovaReg32 CR1;    // 0x00
    KovaReg32 CR2;    // 0x04
    KovaReg32 CR3;    // 0x08
    KovaReg32 BRR;    // 0x0C baud-rate divider
    KovaReg32 GTPR;   // 0x10
    KovaReg32 RTOR;   // 0x14
    KovaReg32 RQR;    // 0x18 requests (FIFO flushes, auto-baud)
    KovaReg32 ISR;    // 0x1C status
    KovaReg32 ICR;    // 0x20 flag clear
    KovaReg32 RDR;    // 0x24 received data
    KovaReg32 TDR;    // 0x28 data to transmit
    KovaReg32 PRESC;  // 0x2C kernel clock prescaler
    KovaReg32 AUTOCR; // 0x30
} USART_Type;

#define USART1_BASE 0x40013800u
#define USART2_BASE 0x40004400u
#define USART3_BASE 0x40004800u
#define UART4_BASE 0x40004C00u
#define UART5_BASE 0x40005000u
#define USART6_BASE 0x40006400u
#define USART1 ((USART_Type*)USART1_BASE)
#define USART2 ((USART_Type*)USART2_BASE)
#define USART3 ((USART_Type*)USART3_BASE)
#define UART4 ((USART_Type*)UART4_BASE)
#define UART5 ((USART_Type*)UART5_BASE)
#define USART6 ((USART_Type*)USART6_BASE)
#define USART_REGISTER_SPAN 0x400u

// CR1. Word length, parity, oversampling and FIFO mode can only be changed while UE is clear.
#define USART_CR1_UE KOVA_BIT(0)
#define USART_CR1_RE KOVA_BIT(2)
#define USART_CR1_TE KOVA_BIT(3)
#define USART_CR1_IDLEIE KOVA_BIT(4)
#define USART_CR1_RXFNEIE KOVA_BIT(5) // receive FIFO not empty (RXNEIE without FIFO)
#define USART_CR1_TCIE KOVA_BIT(6)
#define USART_CR1_TXFNFIE KOVA_BIT(7) // transmit FIFO not full (TXEIE without FIFO)
#define USART_CR1_PEIE KOVA_BIT(8)
#define USART_CR1_PS KOVA_BIT(9) // odd parity
#define USART_CR1_PCE KOVA_BIT(10)
#define USART_CR1_M0 KOVA_BIT(12)
#define USART_CR1_OVER8 KOVA_BIT(15)
#define USART_CR1_M1 KOVA_BIT(28)
#define USART_CR1_FIFOEN KOVA_BIT(29)
#define USART_CR1_TXFEIE KOVA_BIT(30)
#define USART_CR1_RXFFIE KOVA_BIT(31)
// Word length (parity bit included): M1:M0 = 10 seven bits, 00 eight, 01 nine.
#define USART_CR1_M_MASK (USART_CR1_M1 | USART_CR1_M0)
#define USART_CR1_M_7 USART_CR1_M1
#define USART_CR1_M_8 0u
#define USART_CR1_M_9 USART_CR1_M0

// CR2 (only while UE is clear).
#define USART_CR2_STOP_SHIFT 12u
#define USART_CR2_STOP_MASK (0x3u << USART_CR2_STOP_SHIFT)
#define USART_CR2_STOP_1 (0x0u << USART_CR2_STOP_SHIFT)
#define USART_CR2_STOP_0_5 (0x1u << USART_CR2_STOP_SHIFT)
#define USART_CR2_STOP_2 (0x2u << USART_CR2_STOP_SHIFT)
#define USART_CR2_STOP_1_5 (0x3u << USART_CR2_STOP_SHIFT)
#define USART_CR2_ABREN KOVA_BIT(20)
#define USART_CR2_ABRMOD_SHIFT 21u
#define USART_CR2_ABRMOD_MASK (0x3u << USART_CR2_ABRMOD_SHIFT)
#define USART_CR2_ABRMOD_START_BIT (0x0u << USART_CR2_ABRMOD_SHIFT)
#define USART_CR2_ABRMOD_FALLING_EDGE (0x1u << USART_CR2_ABRMOD_SHIFT)
#define USART_CR2_ABRMOD_0X7F (0x2u << USART_CR2_ABRMOD_SHIFT)
#define USART_CR2_ABRMOD_0X55 (0x3u << USART_CR2_ABRMOD_SHIFT)

// CR3. The flow-control, one-bit and overrun bits only change while UE is clear; the interrupt
// enables and the FIFO thresholds at any time.
#define USART_CR3_EIE KOVA_BIT(0)
#define USART_CR3_RTSE KOVA_BIT(8)
#define USART_CR3_CTSE KOVA_BIT(9)
#define USART_CR3_ONEBIT KOVA_BIT(11)
#define USART_CR3_OVRDIS KOVA_BIT(12)
#define USART_CR3_TXFTIE KOVA_BIT(23)
#define USART_CR3_RXFTCFG_SHIFT 25u
#define USART_CR3_RXFTCFG_MASK (0x7u << USART_CR3_RXFTCFG_SHIFT)
#define USART_CR3_RXFTIE KOVA_BIT(28)
#define USART_CR3_TXFTCFG_SHIFT 29u
#define USART_CR3_TXFTCFG_MASK (0x7u << USART_CR3_TXFTCFG_SHIFT)
// FIFO threshold codes (RXFTCFG, TXFTCFG): 1/8, 1/4, 1/2, 3/4, 7/8 and all of the 8 places.
#define USART_FIFO_THRESHOLD_1_8 0x0u
#define USART_FIFO_THRESHOLD_1_4 0x1u
#define USART_FIFO_THRESHOLD_1_2 0x2u
#define USART_FIFO_THRESHOLD_3_4 0x3u
#define USART_FIFO_THRESHOLD_7_8 0x4u
#define USART_FIFO_THRESHOLD_8_8 0x5u
#define USART_FIFO_DEPTH 8u

// BRR (only while UE is clear): the divider. With OVER8 bits 2..0 hold bits 3..1 of the divider
// and bit 3 stays clear.
#define USART_BRR_MASK 0xFFFFu
#define USART_BRR_MIN 16u

// RQR: requests, written as 1.
#define USART_RQR_ABRRQ KOVA_BIT(0) // new baud-rate measurement (clears ABRF and ABRE)
#define USART_RQR_SBKRQ KOVA_BIT(1)
#define USART_RQR_MMRQ KOVA_BIT(2)
#define USART_RQR_RXFRQ KOVA_BIT(3) // flush the receive FIFO
#define USART_RQR_TXFRQ KOVA_BIT(4) // flush the transmit FIFO

// ISR; with the FIFO on, TXE reads "transmit FIFO not full" and RXNE "receive FIFO not empty".
#define USART_ISR_PE KOVA_BIT(0)
#define USART_ISR_FE KOVA_BIT(1)
#define USART_ISR_NE KOVA_BIT(2)
#define USART_ISR_ORE KOVA_BIT(3)
#define USART_ISR_IDLE KOVA_BIT(4)
#define USART_ISR_RXNE KOVA_BIT(5)
#define USART_ISR_TC KOVA_BIT(6)
#define USART_ISR_TXE KOVA_BIT(7)
#define USART_ISR_RXFNE USART_ISR_RXNE
#define USART_ISR_TXFNF USART_ISR_TXE
#define USART_ISR_ABRE KOVA_BIT(14)
#define USART_ISR_ABRF KOVA_BIT(15)
#define USART_ISR_BUSY KOVA_BIT(16)
#define USART_ISR_TEACK KOVA_BIT(21)
#define USART_ISR_REACK KOVA_BIT(22)
#define USART_ISR_TXFE KOVA_BIT(23)
#define USART_ISR_RXFF KOVA_BIT(24)
#define USART_ISR_RXFT KOVA_BIT(26)
#define USART_ISR_TXFT KOVA_BIT(27)

// ICR: flag clear bits, written as 1.
#define USART_ICR_PECF KOVA_BIT(0)
#define USART_ICR_FECF KOVA_BIT(1)
#define USART_ICR_NECF KOVA_BIT(2)
#define USART_ICR_ORECF KOVA_BIT(3)
#define USART_ICR_IDLECF KOVA_BIT(4)
#define USART_ICR_TXFECF KOVA_BIT(5)
#define USART_ICR_TCCF KOVA_BIT(6)

// PRESC (only while UE is clear): kernel clock divided by 1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128
// or 256 for codes 0 to 11; codes 12 to 15 also divide by 256.
#define USART_PRESC_MASK 0xFu
#define USART_PRESC_CODES 12u

// Kernel clock of the ports: two-bit fields in the RCC's CCIPR1 (USART1 to UART5) and CCIPR2
// (USART6). 0 selects the port's bus clock, 1 the system clock, 2 HSI16, 3 LSE.
#define RCC_CCIPR1_USART1SEL_SHIFT 0u
#define RCC_CCIPR1_USART2SEL_SHIFT 2u
#define RCC_CCIPR1_USART3SEL_SHIFT 4u
#define RCC_CCIPR1_UART4SEL_SHIFT 6u
#define RCC_CCIPR1_UART5SEL_SHIFT 8u
#define RCC_CCIPR2_USART6SEL_SHIFT 16u
#define RCC_USARTSEL_MASK 0x3u
#define RCC_USARTSEL_PCLK 0x0u
#define RCC_USARTSEL_SYSCLK 0x1u
#define RCC_USARTSEL_HSI16 0x2u
#define RCC_USARTSEL_LSE 0x3u
