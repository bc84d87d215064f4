#pragma once
// The models' own view of the GPIO ports (see rcc.h for the conventions). Every port has the
// same registers, one 0x400 window after the other from port A; a field of pin n sits n field
// widths above pin 0's.
#include <cstdint>

namespace sim::regs {

constexpr uint32_t GPIOA_BASE = 0x42020000u;
constexpr uint32_t GPIOB_BASE = 0x42020400u;
constexpr uint32_t GPIOJ_BASE = 0x42022400u; // the last port of the board's part

constexpr uint32_t GPIO_MODER_OFFSET = 0x00u;
constexpr uint32_t GPIO_OTYPER_OFFSET = 0x04u;
constexpr uint32_t GPIO_OSPEEDR_OFFSET = 0x08u;
constexpr uint32_t GPIO_PUPDR_OFFSET = 0x0Cu;
constexpr uint32_t GPIO_IDR_OFFSET = 0x10u;
constexpr uint32_t GPIO_ODR_OFFSET = 0x14u;
constexpr uint32_t GPIO_BSRR_OFFSET = 0x18u;
constexpr uint32_t GPIO_LCKR_OFFSET = 0x1Cu;
constexpr uint32_t GPIO_AFR_OFFSET = 0x20u; // AFRL, then AFRH 4 bytes on
constexpr uint32_t GPIO_BRR_OFFSET = 0x28u;
constexpr uint32_t GPIO_HSLVR_OFFSET = 0x2Cu;
constexpr uint32_t GPIO_SECCFGR_OFFSET = 0x30u;

// MODER: 0 input, 1 output, 2 alternate function, 3 analog (the reset state of most pins).
constexpr uint32_t GPIO_MODER_MODE0_Pos = 0u;
constexpr uint32_t GPIO_MODER_MODE0_Msk = 0x3u << GPIO_MODER_MODE0_Pos;
constexpr uint32_t GPIO_MODER_MODE1_Pos = 2u;
constexpr uint32_t GPIO_MODER_MODE0_OUTPUT = 1u;
constexpr uint32_t GPIO_MODER_MODE0_ALTERNATE = 2u;
constexpr uint32_t GPIO_MODER_MODE0_ANALOG = 3u;
// OTYPER: 1 open drain.
constexpr uint32_t GPIO_OTYPER_OT0 = 1u << 0;
// PUPDR: 0 none, 1 pull-up, 2 pull-down.
constexpr uint32_t GPIO_PUPDR_PUPD0_Pos = 0u;
constexpr uint32_t GPIO_PUPDR_PUPD0_Msk = 0x3u << GPIO_PUPDR_PUPD0_Pos;
constexpr uint32_t GPIO_PUPDR_PUPD1_Pos = 2u;
constexpr uint32_t GPIO_PUPDR_PUPD0_UP = 1u;
// AFRL holds pins 0..7, AFRH pins 8..15.
constexpr uint32_t GPIO_AFRL_AFSEL0_Pos = 0u;
constexpr uint32_t GPIO_AFRL_AFSEL0_Msk = 0xFu << GPIO_AFRL_AFSEL0_Pos;
constexpr uint32_t GPIO_AFRL_AFSEL1_Pos = 4u;
// BSRR: set in the low half, reset in the high half.
constexpr uint32_t GPIO_BSRR_BR0_Pos = 16u;

} // namespace sim::regs
