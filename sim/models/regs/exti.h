#pragma once
// The models' own view of the extended interrupt controller's GPIO lines (see rcc.h for the
// conventions).
#include <cstdint>

namespace sim::regs {

constexpr uint32_t EXTI_BASE = 0x46022000u;

constexpr uint32_t EXTI_RTSR1_OFFSET = 0x00u;
constexpr uint32_t EXTI_FTSR1_OFFSET = 0x04u;
constexpr uint32_t EXTI_SWIER1_OFFSET = 0x08u;
constexpr uint32_t EXTI_RPR1_OFFSET = 0x0Cu;
constexpr uint32_t EXTI_FPR1_OFFSET = 0x10u;
constexpr uint32_t EXTI_SECCFGR1_OFFSET = 0x14u;
constexpr uint32_t EXTI_PRIVCFGR1_OFFSET = 0x18u;
constexpr uint32_t EXTI_EXTICR_OFFSET = 0x60u; // EXTICR1..4, four lines each
constexpr uint32_t EXTI_LOCKR_OFFSET = 0x70u;
constexpr uint32_t EXTI_IMR1_OFFSET = 0x80u;
constexpr uint32_t EXTI_EMR1_OFFSET = 0x84u;

// EXTICR1..4: the port (0 A, 1 B, ...) of each line, line n in register n / 4 at 8 * (n % 4).
constexpr uint32_t EXTI_EXTICR1_EXTI0_Pos = 0u;
constexpr uint32_t EXTI_EXTICR1_EXTI0_Msk = 0xFu << EXTI_EXTICR1_EXTI0_Pos;
constexpr uint32_t EXTI_EXTICR1_EXTI1_Pos = 8u;

} // namespace sim::regs
