#pragma once
// The models' own view of the interrupt lines they raise on the NVIC (see rcc.h for the
// conventions): NAME_IRQn is the line's place in the vector table (its exception number is 16
// more).
#include <cstdint>

namespace sim::regs {

constexpr uint32_t EXTI0_IRQn = 11u; // EXTI1..15 follow
constexpr uint32_t EXTI15_IRQn = 26u;
constexpr uint32_t GPDMA1_Channel0_IRQn = 29u; // channels 1..7 follow
constexpr uint32_t GPDMA1_Channel7_IRQn = 36u;
constexpr uint32_t TIM5_IRQn = 48u;
constexpr uint32_t TIM8_CC_IRQn = 54u;
constexpr uint32_t USART1_IRQn = 61u;
constexpr uint32_t USART2_IRQn = 62u;
constexpr uint32_t USART3_IRQn = 63u;
constexpr uint32_t UART4_IRQn = 64u;
constexpr uint32_t UART5_IRQn = 65u;
constexpr uint32_t SDMMC1_IRQn = 78u;
constexpr uint32_t GPDMA1_Channel8_IRQn = 80u; // channels 9..15 follow
constexpr uint32_t GPDMA1_Channel15_IRQn = 87u;
constexpr uint32_t UCPD1_IRQn = 106u;
constexpr uint32_t USART6_IRQn = 126u;

} // namespace sim::regs
