#pragma once
// The models' own view of OCTOSPI1's register block (see rcc.h for the conventions; the vendor's
// OCTOSPI1_BASE is the memory-mapped window, the registers are at OCTOSPI1_R_BASE).
#include <cstdint>

namespace sim::regs {

constexpr uint32_t OCTOSPI1_R_BASE = 0x420D1400u;
constexpr uint32_t OCTOSPI_SPAN = 0x400u;
constexpr uint32_t OCTOSPI_FIFO_BYTES = 32u;

constexpr uint32_t OCTOSPI_CR_OFFSET = 0x000u;
constexpr uint32_t OCTOSPI_DCR1_OFFSET = 0x008u;
constexpr uint32_t OCTOSPI_DCR2_OFFSET = 0x00Cu;
constexpr uint32_t OCTOSPI_SR_OFFSET = 0x020u;
constexpr uint32_t OCTOSPI_FCR_OFFSET = 0x024u;
constexpr uint32_t OCTOSPI_DLR_OFFSET = 0x040u;
constexpr uint32_t OCTOSPI_DR_OFFSET = 0x050u;
constexpr uint32_t OCTOSPI_CCR_OFFSET = 0x100u;
constexpr uint32_t OCTOSPI_TCR_OFFSET = 0x108u;

constexpr uint32_t OCTOSPI_CR_EN = 1u << 0;
constexpr uint32_t OCTOSPI_CR_ABORT = 1u << 1;
constexpr uint32_t OCTOSPI_CR_DMAEN = 1u << 2;
// FMODE: 0 indirect write, 1 indirect read, 2 automatic polling, 3 memory-mapped.
constexpr uint32_t OCTOSPI_CR_FMODE_Pos = 28u;
constexpr uint32_t OCTOSPI_CR_FMODE_Msk = 0x3u << OCTOSPI_CR_FMODE_Pos;
constexpr uint32_t OCTOSPI_CR_FMODE_INDIRECT_WRITE = 0x0u << OCTOSPI_CR_FMODE_Pos;

// DCR2: the clock divides the kernel clock by PRESCALER + 1.
constexpr uint32_t OCTOSPI_DCR2_PRESCALER_Pos = 0u;
constexpr uint32_t OCTOSPI_DCR2_PRESCALER_Msk = 0xFFu << OCTOSPI_DCR2_PRESCALER_Pos;

constexpr uint32_t OCTOSPI_SR_FTF = 1u << 2;
constexpr uint32_t OCTOSPI_SR_BUSY = 1u << 5;

// FCR: every flag software may clear.
constexpr uint32_t OCTOSPI_FCR_CTEF = 1u << 0;
constexpr uint32_t OCTOSPI_FCR_CTCF = 1u << 1;
constexpr uint32_t OCTOSPI_FCR_CSMF = 1u << 3;
constexpr uint32_t OCTOSPI_FCR_CTOF = 1u << 4;
constexpr uint32_t OCTOSPI_FCR_ALL =
    OCTOSPI_FCR_CTEF | OCTOSPI_FCR_CTCF | OCTOSPI_FCR_CSMF | OCTOSPI_FCR_CTOF;

// CCR: each phase's lines, 0 for none; the data phase on two lines is 2.
constexpr uint32_t OCTOSPI_CCR_IMODE_Pos = 0u;
constexpr uint32_t OCTOSPI_CCR_IMODE_Msk = 0x7u << OCTOSPI_CCR_IMODE_Pos;
constexpr uint32_t OCTOSPI_CCR_ADMODE_Pos = 8u;
constexpr uint32_t OCTOSPI_CCR_ADMODE_Msk = 0x7u << OCTOSPI_CCR_ADMODE_Pos;
constexpr uint32_t OCTOSPI_CCR_ABMODE_Pos = 16u;
constexpr uint32_t OCTOSPI_CCR_ABMODE_Msk = 0x7u << OCTOSPI_CCR_ABMODE_Pos;
constexpr uint32_t OCTOSPI_CCR_DMODE_Pos = 24u;
constexpr uint32_t OCTOSPI_CCR_DMODE_Msk = 0x7u << OCTOSPI_CCR_DMODE_Pos;
constexpr uint32_t OCTOSPI_CCR_DMODE_TWO_LINES = 0x2u << OCTOSPI_CCR_DMODE_Pos;

constexpr uint32_t OCTOSPI_TCR_DCYC_Pos = 0u;
constexpr uint32_t OCTOSPI_TCR_DCYC_Msk = 0x1Fu << OCTOSPI_TCR_DCYC_Pos;

} // namespace sim::regs
