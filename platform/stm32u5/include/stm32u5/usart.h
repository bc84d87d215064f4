#pragma once
// USART/UART peripherals of the STM32U5 (non-secure aliases), FIFO-capable layout.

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

#define USART1 ((USART_Type*)0x40013800u)
#define USART2 ((USART_Type*)0x40004400u)
#define USART3 ((USART_Type*)0x40004800u)
#define UART4 ((USART_Type*)0x40004C00u)
#define UART5 ((USART_Type*)0x40005000u)
#define USART6 ((USART_Type*)0x40006400u)

#define USART_CR1_UE KOVA_BIT(0)
#define USART_CR1_RE KOVA_BIT(2)
#define USART_CR1_TE KOVA_BIT(3)
#define USART_CR1_FIFOEN KOVA_BIT(29)

// ISR; with the FIFO on, TXE reads "transmit FIFO not full" and RXNE "receive FIFO not empty".
#define USART_ISR_PE KOVA_BIT(0)
#define USART_ISR_FE KOVA_BIT(1)
#define USART_ISR_NE KOVA_BIT(2)
#define USART_ISR_ORE KOVA_BIT(3)
#define USART_ISR_IDLE KOVA_BIT(4)
#define USART_ISR_RXNE KOVA_BIT(5)
#define USART_ISR_TC KOVA_BIT(6)
#define USART_ISR_TXE KOVA_BIT(7)
