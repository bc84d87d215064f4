#pragma once
// The models' own view of the timers TIM5 (general purpose) and TIM8 (advanced control); see
// rcc.h for the conventions. Both have the same registers up to BDTR, which only TIM8 uses.
#include <cstdint>

namespace sim::regs {

constexpr uint32_t TIM5_BASE = 0x40000C00u;
constexpr uint32_t TIM8_BASE = 0x40013400u;
constexpr uint32_t TIM_SPAN = 0x400u;

constexpr uint32_t TIM_CR1_OFFSET = 0x00u;
constexpr uint32_t TIM_CR2_OFFSET = 0x04u;
constexpr uint32_t TIM_SMCR_OFFSET = 0x08u;
constexpr uint32_t TIM_DIER_OFFSET = 0x0Cu;
constexpr uint32_t TIM_SR_OFFSET = 0x10u;
constexpr uint32_t TIM_EGR_OFFSET = 0x14u;
constexpr uint32_t TIM_CCMR1_OFFSET = 0x18u;
constexpr uint32_t TIM_CCMR2_OFFSET = 0x1Cu;
constexpr uint32_t TIM_CCER_OFFSET = 0x20u;
constexpr uint32_t TIM_CNT_OFFSET = 0x24u;
constexpr uint32_t TIM_PSC_OFFSET = 0x28u;
constexpr uint32_t TIM_ARR_OFFSET = 0x2Cu;
constexpr uint32_t TIM_RCR_OFFSET = 0x30u;
constexpr uint32_t TIM_CCR1_OFFSET = 0x34u;
constexpr uint32_t TIM_BDTR_OFFSET = 0x44u;

constexpr uint32_t TIM_CR1_CEN = 1u << 0;
constexpr uint32_t TIM_CR1_OPM = 1u << 3;

// MMS, the trigger output: bits 6:4 and, as its fourth bit, bit 25. 0010 is the update event.
constexpr uint32_t TIM_CR2_MMS_Pos = 4u;
constexpr uint32_t TIM_CR2_MMS_Msk = 0x200007u << TIM_CR2_MMS_Pos;
constexpr uint32_t TIM_CR2_MMS_UPDATE = 0x2u << TIM_CR2_MMS_Pos;

// SMS, the slave mode: bits 2:0 and, as its fourth bit, bit 16. 0110 is trigger mode.
constexpr uint32_t TIM_SMCR_SMS_Pos = 0u;
constexpr uint32_t TIM_SMCR_SMS_Msk = 0x10007u << TIM_SMCR_SMS_Pos;
constexpr uint32_t TIM_SMCR_SMS_TRIGGER = 0x6u << TIM_SMCR_SMS_Pos;
// TS, the trigger selection: its bits 2:0 at 6:4, its bits 4:3 sixteen higher (21:20).
constexpr uint32_t TIM_SMCR_TS_Pos = 4u;
constexpr uint32_t TIM_SMCR_TS_Msk = 0x30007u << TIM_SMCR_TS_Pos;

constexpr uint32_t TIM_DIER_UIE = 1u << 0;
constexpr uint32_t TIM_DIER_CC1IE = 1u << 1;
constexpr uint32_t TIM_DIER_UDE = 1u << 8;

constexpr uint32_t TIM_SR_UIF = 1u << 0;
constexpr uint32_t TIM_SR_CC1IF = 1u << 1;

constexpr uint32_t TIM_EGR_UG = 1u << 0;

constexpr uint32_t TIM_CCER_CC4NE = 1u << 14;

constexpr uint32_t TIM_PSC_PSC_Pos = 0u;
constexpr uint32_t TIM_PSC_PSC_Msk = 0xFFFFu << TIM_PSC_PSC_Pos;
constexpr uint32_t TIM_RCR_REP_Pos = 0u;
constexpr uint32_t TIM_RCR_REP_Msk = 0xFFFFu << TIM_RCR_REP_Pos;

constexpr uint32_t TIM_BDTR_MOE = 1u << 15;

} // namespace sim::regs
