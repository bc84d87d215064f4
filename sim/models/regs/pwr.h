#pragma once
// The models' own view of the power controller's voltage scaling (see rcc.h for the conventions).
#include <cstdint>

namespace sim::regs {

constexpr uint32_t PWR_BASE = 0x46020800u;
constexpr uint32_t PWR_VOSR_OFFSET = 0x0Cu;

constexpr uint32_t PWR_VOSR_BOOSTRDY = 1u << 14;
constexpr uint32_t PWR_VOSR_VOSRDY = 1u << 15;
constexpr uint32_t PWR_VOSR_VOS_Pos = 16u; // 0 range 4 (reset) ... 3 range 1
constexpr uint32_t PWR_VOSR_VOS_Msk = 0x3u << PWR_VOSR_VOS_Pos;
constexpr uint32_t PWR_VOSR_BOOSTEN = 1u << 18;

} // namespace sim::regs
