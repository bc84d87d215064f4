// The grey-scale clock's timer starts a burst only on a trigger from the input its trigger
// selection names: the scan timer reaches it as internal trigger 4 (selection 8), nothing else.
#include <gtest/gtest.h>

#include <kova/core/thread.h>

#include "firmware_harness.h"
#include "led_matrix/led_chain_model.h"
#include "led_matrix/timer_model.h"
#include "rcc.h"
#include "tim.h"

namespace {

struct SelectionCase {
    const char* name;
    uint32_t smcr_ts; // SMCR's trigger selection bits as written
    bool bursts;
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class TimerTriggerSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(TimerTriggerSelection, StartsBurstsOnlyFromTheSelectedInput) {
    const SelectionCase c = GetParam();
    test::Board board;
    sim::FrontDisplayBoard parts = sim::attach_front_display(board.machine());
    static uint32_t smcr;
    smcr = TIM_SMCR_SMS_TRIGGER | c.smcr_ts;
    ASSERT_EQ(
        board.run([] {
            RCC->APB1ENR1 |= RCC_APB1ENR1_TIM5EN;
            RCC->APB2ENR |= RCC_APB2ENR_TIM8EN;
            TIM8->CR1 = TIM_CR1_OPM;
            TIM8->ARR = 1;
            TIM8->RCR = 137;
            TIM8->SMCR = smcr;
            TIM8->CCER = TIM_CCER_CC4NE;
            TIM8->BDTR = TIM_BDTR_MOE;
            TIM5->PSC = 15;
            TIM5->ARR = 179;
            TIM5->CR2 = TIM_CR2_MMS_UPDATE;
            TIM5->CR1 = TIM_CR1_CEN;
            kova_delay_ms(2);
        }),
        sim::RunResult::Condition)
        << board.log();
    ASSERT_GT(parts.tim5->updates(), 100u);
    EXPECT_EQ(parts.tim8->bursts(), c.bursts ? parts.tim5->updates() : 0u);
}

// TS[2:0] sit at bits 6:4 and TS[4:3] at bits 21:20.
constexpr uint32_t ts(uint32_t value) {
    return ((value & 7u) << 4) | ((value >> 3) << 20);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs,
    TimerTriggerSelection,
    testing::Values(
        SelectionCase{"Itr4", ts(8), true},
        SelectionCase{"Itr0", ts(0), false},
        SelectionCase{"Itr3", ts(3), false},
        SelectionCase{"Ti1EdgeDetector", ts(4), false},
        SelectionCase{"ExternalTrigger", ts(7), false},
        SelectionCase{"Itr5", ts(9), false}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

} // namespace
