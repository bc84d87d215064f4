#pragma once
// Serial peripheral interfaces SPI1..SPI3 of the STM32U5 (non-secure aliases). Bit names follow
// the reference manual's register descriptions; only the bits board support and the simulated
// buses use are named.

#include "reg.h"

typedef struct SPI_Type {
    KovaReg32 CR1;    // 0x00 enable, master start, internal slave select
    KovaReg32 CR2;    // 0x04 transfer size (0: endless)
    KovaReg32 CFG1;   // 0x08 frame size, FIFO threshold, DMA requests, baud-rate divider
    KovaReg32 CFG2;   // 0x0C direction, master, bit order, clock phase/polarity, slave select
    KovaReg32 IER;    // 0x10
    KovaReg32 SR;     // 0x14 status
    KovaReg32 IFCR;   // 0x18 flag clear
    KovaReg32 AUTOCR; // 0x1C
    KovaReg32 TXDR;   // 0x20 transmit data (an 8-bit write queues one frame of up to 8 bits)
    uint32_t reserved0[3];
    KovaReg32 RXDR; // 0x30
    uint32_t reserved1[3];
    KovaReg32 CRCPOLY; // 0x40
    KovaReg32 TXCRC;
    KovaReg32 RXCRC;
    KovaReg32 UDRDR;
} SPI_Type;

#define SPI1_BASE 0x40013000u
#define SPI2_BASE 0x40003800u
#define SPI1 ((SPI_Type*)SPI1_BASE)
#define SPI2 ((SPI_Type*)SPI2_BASE)
#define SPI_REGISTER_SPAN 0x400u

// CR1
#define SPI_CR1_SPE KOVA_BIT(0)
#define SPI_CR1_CSTART KOVA_BIT(9) // master: start transfers (set by software, cleared by EOT)
#define SPI_CR1_SSI KOVA_BIT(12)   // internal slave-select level when SSM is set

// CFG1
#define SPI_CFG1_DSIZE_SHIFT 0u // frame bits - 1
#define SPI_CFG1_DSIZE_MASK (0x1Fu << SPI_CFG1_DSIZE_SHIFT)
#define SPI_CFG1_DSIZE_8BIT (7u << SPI_CFG1_DSIZE_SHIFT)
#define SPI_CFG1_FTHLV_SHIFT 5u
#define SPI_CFG1_TXDMAEN KOVA_BIT(15)
#define SPI_CFG1_CRCEN KOVA_BIT(22)
#define SPI_CFG1_MBR_SHIFT 28u // kernel clock / 2^(MBR + 1)
#define SPI_CFG1_MBR_MASK (0x7u << SPI_CFG1_MBR_SHIFT)
#define SPI_CFG1_MBR_DIV2 (0u << SPI_CFG1_MBR_SHIFT)
#define SPI_CFG1_MBR_DIV8 (2u << SPI_CFG1_MBR_SHIFT)

// CFG2
#define SPI_CFG2_COMM_SHIFT 17u
#define SPI_CFG2_COMM_MASK (0x3u << SPI_CFG2_COMM_SHIFT)
#define SPI_CFG2_COMM_FULL_DUPLEX (0u << SPI_CFG2_COMM_SHIFT)
#define SPI_CFG2_COMM_TRANSMITTER (1u << SPI_CFG2_COMM_SHIFT)
#define SPI_CFG2_MASTER KOVA_BIT(22)
#define SPI_CFG2_LSBFRST KOVA_BIT(23)
#define SPI_CFG2_CPHA KOVA_BIT(24)
#define SPI_CFG2_CPOL KOVA_BIT(25)
#define SPI_CFG2_SSM KOVA_BIT(26)

// SR
#define SPI_SR_TXP KOVA_BIT(1) // room for one more frame in the transmit FIFO
#define SPI_SR_EOT KOVA_BIT(3)
#define SPI_SR_MODF KOVA_BIT(9)
#define SPI_SR_TXC KOVA_BIT(12) // the transmit FIFO and shift register are empty

// IFCR: write 1 to clear the flag of the same position in SR (EOT, TXTF, UDR, OVR, CRCE, TIFRE,
// MODF, SUSP); bit 10 is reserved and stays 0.
#define SPI_IFCR_ALL 0x0BF8u

// The transmit FIFO of SPI1 and SPI2 holds 16 bytes.
#define SPI_FIFO_BYTES 16u

// Kernel clocks of SPI1 and SPI2: two-bit fields in the RCC's CCIPR1.
#define RCC_CCIPR1_SPI2SEL_SHIFT 16u
#define RCC_CCIPR1_SPI2SEL_MASK (0x3u << RCC_CCIPR1_SPI2SEL_SHIFT)
#define RCC_CCIPR1_SPI1SEL_SHIFT 20u
#define RCC_CCIPR1_SPI1SEL_MASK (0x3u << RCC_CCIPR1_SPI1SEL_SHIFT)
#define RCC_SPISEL_PCLK 0x0u
#define RCC_SPISEL_SYSCLK 0x1u
#define RCC_SPISEL_HSI16 0x2u
#define RCC_SPISEL_MSIK 0x3u
