#pragma once
// OCTOSPI1 of the STM32U5 (non-secure alias). Only the registers and bits an indirect-mode
// write uses are named.

#include "reg.h"

typedef struct {
    KovaReg32 CR; // 0x000
    uint32_t reserved0;
    KovaReg32 DCR1; // 0x008
    KovaReg32 DCR2; // 0x00C clock prescaler
    KovaReg32 DCR3;
    KovaReg32 DCR4;
    uint32_t reserved1[2];
    KovaReg32 SR;  // 0x020
    KovaReg32 FCR; // 0x024
    uint32_t reserved2[6];
    KovaReg32 DLR; // 0x040 data length - 1 (all ones: undefined, endless)
    uint32_t reserved3;
    KovaReg32 AR; // 0x048
    uint32_t reserved4;
    KovaReg32 DR; // 0x050 (an 8-bit access moves one byte)
    uint32_t reserved5[43];
    KovaReg32 CCR; // 0x100 phases: instruction, address, alternate bytes, data
    uint32_t reserved6;
    KovaReg32 TCR; // 0x108 dummy cycles
    uint32_t reserved7;
    KovaReg32 IR; // 0x110
} OCTOSPI_Type;

#define OCTOSPI1_BASE 0x420D1400u
#define OCTOSPI1 ((OCTOSPI_Type*)OCTOSPI1_BASE)
#define OCTOSPI_REGISTER_SPAN 0x400u

#define OCTOSPI_CR_EN KOVA_BIT(0)
#define OCTOSPI_CR_ABORT KOVA_BIT(1)
#define OCTOSPI_CR_DMAEN KOVA_BIT(2)
#define OCTOSPI_CR_FTHRES_SHIFT 8u
#define OCTOSPI_CR_FMODE_SHIFT 28u
#define OCTOSPI_CR_FMODE_MASK (0x3u << OCTOSPI_CR_FMODE_SHIFT)
#define OCTOSPI_CR_FMODE_INDIRECT_WRITE (0x0u << OCTOSPI_CR_FMODE_SHIFT)

#define OCTOSPI_DCR1_DEVSIZE_SHIFT 16u
#define OCTOSPI_DCR2_PRESCALER_MASK 0xFFu // clock = kernel clock / (PRESCALER + 1)

#define OCTOSPI_SR_TEF KOVA_BIT(0)
#define OCTOSPI_SR_TCF KOVA_BIT(1)
#define OCTOSPI_SR_FTF KOVA_BIT(2)
#define OCTOSPI_SR_BUSY KOVA_BIT(5)
#define OCTOSPI_FCR_ALL 0x1Bu

// CCR: a phase mode of 0 leaves the phase out; data mode 2 puts data on two lines.
#define OCTOSPI_CCR_IMODE_MASK 0x7u
#define OCTOSPI_CCR_ADMODE_MASK (0x7u << 8)
#define OCTOSPI_CCR_ABMODE_MASK (0x7u << 16)
#define OCTOSPI_CCR_DMODE_SHIFT 24u
#define OCTOSPI_CCR_DMODE_MASK (0x7u << OCTOSPI_CCR_DMODE_SHIFT)
#define OCTOSPI_CCR_DMODE_TWO_LINES (0x2u << OCTOSPI_CCR_DMODE_SHIFT)
#define OCTOSPI_TCR_DCYC_MASK 0x1Fu

// The FIFO holds 32 bytes.
#define OCTOSPI_FIFO_BYTES 32u
