#pragma once
// The models' own view of the SPI controllers SPI1 and SPI2 (see rcc.h for the conventions).
#include <cstdint>

namespace sim::regs {

constexpr uint32_t SPI1_BASE = 0x40013000u;
constexpr uint32_t SPI2_BASE = 0x40003800u;
constexpr uint32_t SPI_SPAN = 0x400u;
// SPI1 and SPI2 buffer 16 bytes each way (SPI3 only 8).
constexpr uint32_t SPI_FIFO_BYTES = 16u;

constexpr uint32_t SPI_CR1_OFFSET = 0x00u;
constexpr uint32_t SPI_CR2_OFFSET = 0x04u;
constexpr uint32_t SPI_CFG1_OFFSET = 0x08u;
constexpr uint32_t SPI_CFG2_OFFSET = 0x0Cu;
constexpr uint32_t SPI_IER_OFFSET = 0x10u;
constexpr uint32_t SPI_SR_OFFSET = 0x14u;
constexpr uint32_t SPI_IFCR_OFFSET = 0x18u;
constexpr uint32_t SPI_TXDR_OFFSET = 0x20u;
constexpr uint32_t SPI_CRCPOLY_OFFSET = 0x40u;

constexpr uint32_t SPI_CR1_SPE = 1u << 0;
constexpr uint32_t SPI_CR1_CSTART = 1u << 9;
constexpr uint32_t SPI_CR1_SSI = 1u << 12;

// CFG1: DSIZE is the frame's bits less one; MBR divides the kernel clock by 2 << MBR.
constexpr uint32_t SPI_CFG1_DSIZE_Pos = 0u;
constexpr uint32_t SPI_CFG1_DSIZE_Msk = 0x1Fu << SPI_CFG1_DSIZE_Pos;
constexpr uint32_t SPI_CFG1_TXDMAEN = 1u << 15;
constexpr uint32_t SPI_CFG1_MBR_Pos = 28u;
constexpr uint32_t SPI_CFG1_MBR_Msk = 0x7u << SPI_CFG1_MBR_Pos;

constexpr uint32_t SPI_CFG2_MASTER = 1u << 22;
constexpr uint32_t SPI_CFG2_LSBFRST = 1u << 23;
constexpr uint32_t SPI_CFG2_CPHA = 1u << 24;
constexpr uint32_t SPI_CFG2_CPOL = 1u << 25;
constexpr uint32_t SPI_CFG2_SSM = 1u << 26;

constexpr uint32_t SPI_SR_TXP = 1u << 1;
constexpr uint32_t SPI_SR_MODF = 1u << 9;
constexpr uint32_t SPI_SR_TXC = 1u << 12;

// IFCR: every flag software may clear.
constexpr uint32_t SPI_IFCR_EOTC = 1u << 3;
constexpr uint32_t SPI_IFCR_TXTFC = 1u << 4;
constexpr uint32_t SPI_IFCR_UDRC = 1u << 5;
constexpr uint32_t SPI_IFCR_OVRC = 1u << 6;
constexpr uint32_t SPI_IFCR_CRCEC = 1u << 7;
constexpr uint32_t SPI_IFCR_TIFREC = 1u << 8;
constexpr uint32_t SPI_IFCR_MODFC = 1u << 9;
constexpr uint32_t SPI_IFCR_SUSPC = 1u << 11;
constexpr uint32_t SPI_IFCR_ALL = SPI_IFCR_EOTC | SPI_IFCR_TXTFC | SPI_IFCR_UDRC | SPI_IFCR_OVRC |
                                  SPI_IFCR_CRCEC | SPI_IFCR_TIFREC | SPI_IFCR_MODFC |
                                  SPI_IFCR_SUSPC;

} // namespace sim::regs
