#pragma once
// The models' own view of the RTC's calendar registers (see rcc.h for the conventions). Time and
// date are BCD, a tens and a units field for each part.
#include <cstdint>

namespace sim::regs {

constexpr uint32_t RTC_BASE = 0x46007800u;
constexpr uint32_t RTC_SPAN = 0x400u;

constexpr uint32_t RTC_TR_OFFSET = 0x00u;
constexpr uint32_t RTC_DR_OFFSET = 0x04u;
constexpr uint32_t RTC_ICSR_OFFSET = 0x0Cu;

constexpr uint32_t RTC_TR_SU_Pos = 0u; // seconds, then minutes and hours, each tens:units
constexpr uint32_t RTC_TR_MNU_Pos = 8u;
constexpr uint32_t RTC_TR_HU_Pos = 16u;

constexpr uint32_t RTC_DR_DU_Pos = 0u;   // day of the month
constexpr uint32_t RTC_DR_MU_Pos = 8u;   // month
constexpr uint32_t RTC_DR_WDU_Pos = 13u; // weekday, 1 Monday .. 7 Sunday
constexpr uint32_t RTC_DR_YU_Pos = 16u;  // year of the century

// ICSR RSF: the calendar shadow registers hold the current time.
constexpr uint32_t RTC_ICSR_RSF = 1u << 5;

} // namespace sim::regs
