#pragma once
// The models' own view of the I2C controllers (see rcc.h for the conventions).
#include <cstdint>

namespace sim::regs {

constexpr uint32_t I2C1_BASE = 0x40005400u;
constexpr uint32_t I2C_SPAN = 0x400u;

constexpr uint32_t I2C_CR1_OFFSET = 0x00u;
constexpr uint32_t I2C_CR2_OFFSET = 0x04u;
constexpr uint32_t I2C_OAR1_OFFSET = 0x08u;
constexpr uint32_t I2C_OAR2_OFFSET = 0x0Cu;
constexpr uint32_t I2C_TIMINGR_OFFSET = 0x10u;
constexpr uint32_t I2C_TIMEOUTR_OFFSET = 0x14u;
constexpr uint32_t I2C_ISR_OFFSET = 0x18u;
constexpr uint32_t I2C_ICR_OFFSET = 0x1Cu;
constexpr uint32_t I2C_PECR_OFFSET = 0x20u;
constexpr uint32_t I2C_RXDR_OFFSET = 0x24u;
constexpr uint32_t I2C_TXDR_OFFSET = 0x28u;
constexpr uint32_t I2C_AUTOCR_OFFSET = 0x2Cu;

constexpr uint32_t I2C_CR1_PE = 1u << 0;
constexpr uint32_t I2C_CR1_DNF_Pos = 8u; // digital filter: spikes up to DNF kernel clocks
constexpr uint32_t I2C_CR1_DNF_Msk = 0xFu << I2C_CR1_DNF_Pos;
constexpr uint32_t I2C_CR1_ANFOFF = 1u << 12;
constexpr uint32_t I2C_CR1_NOSTRETCH = 1u << 17;

constexpr uint32_t I2C_CR2_RD_WRN = 1u << 10;
constexpr uint32_t I2C_CR2_ADD10 = 1u << 11;
constexpr uint32_t I2C_CR2_HEAD10R = 1u << 12;
constexpr uint32_t I2C_CR2_START = 1u << 13;
constexpr uint32_t I2C_CR2_STOP = 1u << 14;
constexpr uint32_t I2C_CR2_NACK = 1u << 15;
constexpr uint32_t I2C_CR2_NBYTES_Pos = 16u;
constexpr uint32_t I2C_CR2_NBYTES_Msk = 0xFFu << I2C_CR2_NBYTES_Pos;
constexpr uint32_t I2C_CR2_RELOAD = 1u << 24;
constexpr uint32_t I2C_CR2_AUTOEND = 1u << 25;

// TIMINGR: SCL low and high periods and their prescaler, each field value plus one.
constexpr uint32_t I2C_TIMINGR_SCLL_Pos = 0u;
constexpr uint32_t I2C_TIMINGR_SCLL_Msk = 0xFFu << I2C_TIMINGR_SCLL_Pos;
constexpr uint32_t I2C_TIMINGR_SCLH_Pos = 8u;
constexpr uint32_t I2C_TIMINGR_SCLH_Msk = 0xFFu << I2C_TIMINGR_SCLH_Pos;
constexpr uint32_t I2C_TIMINGR_PRESC_Pos = 28u;
constexpr uint32_t I2C_TIMINGR_PRESC_Msk = 0xFu << I2C_TIMINGR_PRESC_Pos;

constexpr uint32_t I2C_ISR_TXE = 1u << 0;
constexpr uint32_t I2C_ISR_TXIS = 1u << 1;
constexpr uint32_t I2C_ISR_RXNE = 1u << 2;
constexpr uint32_t I2C_ISR_NACKF = 1u << 4;
constexpr uint32_t I2C_ISR_STOPF = 1u << 5;
constexpr uint32_t I2C_ISR_TC = 1u << 6;
constexpr uint32_t I2C_ISR_TCR = 1u << 7;
constexpr uint32_t I2C_ISR_BERR = 1u << 8;
constexpr uint32_t I2C_ISR_ARLO = 1u << 9;
constexpr uint32_t I2C_ISR_BUSY = 1u << 15;

constexpr uint32_t I2C_ICR_NACKCF = 1u << 4;
constexpr uint32_t I2C_ICR_STOPCF = 1u << 5;
constexpr uint32_t I2C_ICR_BERRCF = 1u << 8;
constexpr uint32_t I2C_ICR_ARLOCF = 1u << 9;

} // namespace sim::regs
