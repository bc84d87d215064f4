#pragma once
// GPDMA1 of the STM32U5 (non-secure alias): sixteen channels, each with its own register block.
// Only the registers and bits of linear transfers and linked lists this board uses are named.

#include "reg.h"

typedef struct {
    KovaReg32 CLBAR; // 0x00 linked-list base (the upper 16 bits of every node address)
    uint32_t reserved0[2];
    KovaReg32 CFCR; // 0x0C flag clear
    KovaReg32 CSR;  // 0x10 status
    KovaReg32 CCR;  // 0x14 control
    uint32_t reserved1[10];
    KovaReg32 CTR1; // 0x40 data widths, increments
    KovaReg32 CTR2; // 0x44 request line, trigger
    KovaReg32 CBR1; // 0x48 block bytes
    KovaReg32 CSAR; // 0x4C source address
    KovaReg32 CDAR; // 0x50 destination address
    uint32_t reserved2[10];
    KovaReg32 CLLR; // 0x7C next node: which registers it updates, and its low address bits
} GPDMA_Channel_Type;

#define GPDMA1_BASE 0x40020000u
#define GPDMA1_CHANNEL_BASE(n) (GPDMA1_BASE + 0x50u + 0x80u * (n))
#define GPDMA1_CHANNEL(n) ((GPDMA_Channel_Type*)(uintptr_t)GPDMA1_CHANNEL_BASE(n))
#define GPDMA1_CHANNELS 16u
#define GPDMA_REGISTER_SPAN 0x1000u

#define GPDMA_CCR_EN KOVA_BIT(0)
#define GPDMA_CCR_RESET KOVA_BIT(1)
#define GPDMA_CCR_SUSP KOVA_BIT(2) // stop at the next transfer boundary; SUSPF tells it did
#define GPDMA_CCR_TCIE KOVA_BIT(8)
#define GPDMA_CCR_PRIO_SHIFT 22u
#define GPDMA_CCR_PRIO_HIGH (0x3u << GPDMA_CCR_PRIO_SHIFT)

#define GPDMA_CSR_IDLEF KOVA_BIT(0)
#define GPDMA_CSR_TCF KOVA_BIT(8)
#define GPDMA_CSR_SUSPF KOVA_BIT(13)
#define GPDMA_CFCR_TCF KOVA_BIT(8)
#define GPDMA_CFCR_ALL 0x7F00u

#define GPDMA_CTR1_SINC KOVA_BIT(3)
#define GPDMA_CTR1_DINC KOVA_BIT(19)
#define GPDMA_CTR2_REQSEL_MASK 0x7Fu
#define GPDMA_CTR2_DREQ KOVA_BIT(10) // the request comes from the destination peripheral

#define GPDMA_CLLR_LA_MASK 0xFFFCu
#define GPDMA_CLLR_ULL KOVA_BIT(16)
#define GPDMA_CLLR_UDA KOVA_BIT(27)
#define GPDMA_CLLR_USA KOVA_BIT(28)
#define GPDMA_CLLR_UB1 KOVA_BIT(29)
#define GPDMA_CLLR_UT2 KOVA_BIT(30)
#define GPDMA_CLLR_UT1 KOVA_BIT(31)

// Request lines of this board's peripherals.
#define GPDMA_REQUEST_OCTOSPI1 40u
#define GPDMA_REQUEST_TIM5_UP 76u
#define GPDMA_REQUEST_UCPD1_TX 90u
#define GPDMA_REQUEST_UCPD1_RX 91u
