#pragma once
// The models' own view of the flash controller's access control (see rcc.h for the conventions).
#include <cstdint>

namespace sim::regs {

constexpr uint32_t FLASH_R_BASE = 0x40022000u;
constexpr uint32_t FLASH_ACR_OFFSET = 0x00u;

constexpr uint32_t FLASH_ACR_LATENCY_Pos = 0u;
constexpr uint32_t FLASH_ACR_LATENCY_Msk = 0xFu << FLASH_ACR_LATENCY_Pos;

} // namespace sim::regs
