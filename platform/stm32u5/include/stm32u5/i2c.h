#pragma once
// I2C controllers of the STM32U5 (non-secure aliases). Bit names follow the reference manual's
// register descriptions; only the bits the board support and the simulated bus use are named.

#include "reg.h"

// Named, so that board-support headers can refer to it without including the register layout.
typedef struct I2C_Type {
    KovaReg32 CR1;      // 0x00
    KovaReg32 CR2;      // 0x04 transfer set-up: address, direction, byte count, start/stop
    KovaReg32 OAR1;     // 0x08 own address 1
    KovaReg32 OAR2;     // 0x0C own address 2
    KovaReg32 TIMINGR;  // 0x10 SCL low/high periods and data set-up/hold (only while PE is clear)
    KovaReg32 TIMEOUTR; // 0x14
    KovaReg32 ISR;      // 0x18 status
    KovaReg32 ICR;      // 0x1C flag clear
    KovaReg32 PECR;     // 0x20
    KovaReg32 RXDR;     // 0x24 received byte
    KovaReg32 TXDR;     // 0x28 byte to send
    KovaReg32 AUTOCR;   // 0x2C
} I2C_Type;

#define I2C1_BASE 0x40005400u
#define I2C1 ((I2C_Type*)I2C1_BASE)
#define I2C_REGISTER_SPAN 0x400u

// CR1. Clearing PE resets the controller's state machine and releases both lines.
#define I2C_CR1_PE KOVA_BIT(0)
#define I2C_CR1_TXIE KOVA_BIT(1)
#define I2C_CR1_RXIE KOVA_BIT(2)
#define I2C_CR1_ADDRIE KOVA_BIT(3)
#define I2C_CR1_NACKIE KOVA_BIT(4)
#define I2C_CR1_STOPIE KOVA_BIT(5)
#define I2C_CR1_TCIE KOVA_BIT(6)
#define I2C_CR1_ERRIE KOVA_BIT(7)
#define I2C_CR1_DNF_SHIFT 8u // digital noise filter, in kernel clock periods (only while PE clear)
#define I2C_CR1_DNF_MASK (0xFu << I2C_CR1_DNF_SHIFT)
#define I2C_CR1_ANFOFF KOVA_BIT(12) // analog noise filter off (only while PE is clear)
#define I2C_CR1_NOSTRETCH KOVA_BIT(17)
#define I2C_CR1_GCEN KOVA_BIT(19)

// CR2. Writing START with the other fields programs a transfer of NBYTES bytes.
#define I2C_CR2_SADD_SHIFT 0u
#define I2C_CR2_SADD_MASK 0x3FFu // 7-bit addresses sit in bits 7..1
#define I2C_CR2_RD_WRN KOVA_BIT(10)
#define I2C_CR2_ADD10 KOVA_BIT(11)
#define I2C_CR2_HEAD10R KOVA_BIT(12) // a 10-bit read restart sends only the header
#define I2C_CR2_START KOVA_BIT(13)
#define I2C_CR2_STOP KOVA_BIT(14)
#define I2C_CR2_NACK KOVA_BIT(15)
#define I2C_CR2_NBYTES_SHIFT 16u
#define I2C_CR2_NBYTES_MASK (0xFFu << I2C_CR2_NBYTES_SHIFT)
#define I2C_CR2_NBYTES_MAX 255u
#define I2C_CR2_RELOAD KOVA_BIT(24)  // after NBYTES bytes: TCR, and the transfer goes on
#define I2C_CR2_AUTOEND KOVA_BIT(25) // after NBYTES bytes: a stop condition (else TC)

// OAR1 / OAR2
#define I2C_OAR1_OA1EN KOVA_BIT(15)
#define I2C_OAR2_OA2EN KOVA_BIT(15)

// TIMINGR fields: the SCL low and high periods are (SCLL + 1) and (SCLH + 1) prescaled kernel
// clock periods, the prescaler divides by PRESC + 1.
#define I2C_TIMINGR_SCLL_SHIFT 0u
#define I2C_TIMINGR_SCLH_SHIFT 8u
#define I2C_TIMINGR_SDADEL_SHIFT 16u
#define I2C_TIMINGR_SCLDEL_SHIFT 20u
#define I2C_TIMINGR_PRESC_SHIFT 28u

// ISR
#define I2C_ISR_TXE KOVA_BIT(0)  // TXDR empty (written as 1 it flushes TXDR)
#define I2C_ISR_TXIS KOVA_BIT(1) // TXDR empty and the next byte is wanted
#define I2C_ISR_RXNE KOVA_BIT(2)
#define I2C_ISR_ADDR KOVA_BIT(3)
#define I2C_ISR_NACKF KOVA_BIT(4) // a NACK was received (the controller then sends a stop)
#define I2C_ISR_STOPF KOVA_BIT(5)
#define I2C_ISR_TC KOVA_BIT(6)  // NBYTES moved without AUTOEND or RELOAD; SCL is held low
#define I2C_ISR_TCR KOVA_BIT(7) // NBYTES moved with RELOAD; writing NBYTES goes on
#define I2C_ISR_BERR KOVA_BIT(8)
#define I2C_ISR_ARLO KOVA_BIT(9)
#define I2C_ISR_OVR KOVA_BIT(10)
#define I2C_ISR_TIMEOUT KOVA_BIT(12)
#define I2C_ISR_BUSY KOVA_BIT(15) // from a start condition until the stop condition
#define I2C_ISR_DIR KOVA_BIT(16)

// ICR: flag clear bits, written as 1.
#define I2C_ICR_ADDRCF KOVA_BIT(3)
#define I2C_ICR_NACKCF KOVA_BIT(4)
#define I2C_ICR_STOPCF KOVA_BIT(5)
#define I2C_ICR_BERRCF KOVA_BIT(8)
#define I2C_ICR_ARLOCF KOVA_BIT(9)
#define I2C_ICR_OVRCF KOVA_BIT(10)
#define I2C_ICR_TIMOUTCF KOVA_BIT(12)

// Kernel clock of I2C1: a two-bit field in the RCC's CCIPR1. 0 selects PCLK1, 1 the system
// clock, 2 HSI16, 3 MSIK.
#define RCC_CCIPR1_I2C1SEL_SHIFT 10u
#define RCC_CCIPR1_I2C1SEL_MASK (0x3u << RCC_CCIPR1_I2C1SEL_SHIFT)
#define RCC_I2CSEL_PCLK 0x0u
#define RCC_I2CSEL_SYSCLK 0x1u
#define RCC_I2CSEL_HSI16 0x2u
#define RCC_I2CSEL_MSIK 0x3u
