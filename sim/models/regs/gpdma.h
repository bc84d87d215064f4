#pragma once
// The models' own view of GPDMA1 (see rcc.h for the conventions; the vendor spells the channel
// registers DMA_, the channel's block DMA_Channel). Sixteen channels of the same registers follow
// one another from channel 0's.
#include <cstdint>

namespace sim::regs {

constexpr uint32_t GPDMA1_BASE = 0x40020000u;
constexpr uint32_t GPDMA1_Channel0_BASE = 0x40020050u;
constexpr uint32_t GPDMA1_Channel1_BASE = 0x400200D0u;
constexpr uint32_t GPDMA1_Channel15_BASE = 0x400207D0u;
constexpr uint32_t GPDMA_SPAN = 0x1000u;

// Peripheral requests (CTR2 REQSEL) of the board's DMA users.
constexpr uint32_t GPDMA_REQUEST_OCTOSPI1 = 40u;
constexpr uint32_t GPDMA_REQUEST_TIM5_UP = 76u;
constexpr uint32_t GPDMA_REQUEST_UCPD1_TX = 90u;
constexpr uint32_t GPDMA_REQUEST_UCPD1_RX = 91u;

constexpr uint32_t DMA_Channel_CLBAR_OFFSET = 0x00u;
constexpr uint32_t DMA_Channel_CFCR_OFFSET = 0x0Cu;
constexpr uint32_t DMA_Channel_CSR_OFFSET = 0x10u;
constexpr uint32_t DMA_Channel_CCR_OFFSET = 0x14u;
constexpr uint32_t DMA_Channel_CTR1_OFFSET = 0x40u;
constexpr uint32_t DMA_Channel_CTR2_OFFSET = 0x44u;
constexpr uint32_t DMA_Channel_CBR1_OFFSET = 0x48u;
constexpr uint32_t DMA_Channel_CSAR_OFFSET = 0x4Cu;
constexpr uint32_t DMA_Channel_CDAR_OFFSET = 0x50u;
constexpr uint32_t DMA_Channel_CLLR_OFFSET = 0x7Cu;

// CLBAR: the upper half of every linked-list item's address.
constexpr uint32_t DMA_CLBAR_LBA_Pos = 16u;
constexpr uint32_t DMA_CLBAR_LBA_Msk = 0xFFFFu << DMA_CLBAR_LBA_Pos;

// CFCR: every flag software may clear (the same bits in CSR).
constexpr uint32_t DMA_CFCR_TCF = 1u << 8;
constexpr uint32_t DMA_CFCR_HTF = 1u << 9;
constexpr uint32_t DMA_CFCR_DTEF = 1u << 10;
constexpr uint32_t DMA_CFCR_ULEF = 1u << 11;
constexpr uint32_t DMA_CFCR_USEF = 1u << 12;
constexpr uint32_t DMA_CFCR_SUSPF = 1u << 13;
constexpr uint32_t DMA_CFCR_TOF = 1u << 14;
constexpr uint32_t DMA_CFCR_ALL = DMA_CFCR_TCF | DMA_CFCR_HTF | DMA_CFCR_DTEF | DMA_CFCR_ULEF |
                                  DMA_CFCR_USEF | DMA_CFCR_SUSPF | DMA_CFCR_TOF;

constexpr uint32_t DMA_CSR_IDLEF = 1u << 0;
constexpr uint32_t DMA_CSR_TCF = 1u << 8;
constexpr uint32_t DMA_CSR_SUSPF = 1u << 13;

constexpr uint32_t DMA_CCR_EN = 1u << 0;
constexpr uint32_t DMA_CCR_RESET = 1u << 1;
constexpr uint32_t DMA_CCR_SUSP = 1u << 2;
constexpr uint32_t DMA_CCR_TCIE = 1u << 8;

constexpr uint32_t DMA_CTR1_SINC = 1u << 3;
constexpr uint32_t DMA_CTR1_DINC = 1u << 19;

constexpr uint32_t DMA_CTR2_REQSEL_Pos = 0u;
constexpr uint32_t DMA_CTR2_REQSEL_Msk = 0x7Fu << DMA_CTR2_REQSEL_Pos;

// CBR1: the block's bytes.
constexpr uint32_t DMA_CBR1_BNDT_Pos = 0u;
constexpr uint32_t DMA_CBR1_BNDT_Msk = 0xFFFFu << DMA_CBR1_BNDT_Pos;

// CLLR: the next item's address (low half) and which registers it updates.
constexpr uint32_t DMA_CLLR_LA_Pos = 2u;
constexpr uint32_t DMA_CLLR_LA_Msk = 0x3FFFu << DMA_CLLR_LA_Pos;
constexpr uint32_t DMA_CLLR_ULL = 1u << 16;
constexpr uint32_t DMA_CLLR_UDA = 1u << 27;
constexpr uint32_t DMA_CLLR_USA = 1u << 28;
constexpr uint32_t DMA_CLLR_UB1 = 1u << 29;
constexpr uint32_t DMA_CLLR_UT2 = 1u << 30;
constexpr uint32_t DMA_CLLR_UT1 = 1u << 31;

} // namespace sim::regs
