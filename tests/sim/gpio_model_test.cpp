// The GPIO model driven from code on the simulated CPU: reset values and the port clock, what
// observers see of a pin, what IDR reads, and the EXTI's edges on the NVIC.
#include <gtest/gtest.h>

#include <vector>

#include <models/gpio_model.h>

#include "core.h"
#include "exti.h"
#include "firmware_harness.h"
#include "gpio.h"
#include "irqn.h"
#include "rcc.h"

namespace {

using sim::PinDrive;

void field(KovaReg32& reg, unsigned pin, unsigned width, uint32_t value) {
    uint32_t mask = ((1u << width) - 1u) << (pin * width);
    reg = (reg & ~mask) | (value << (pin * width));
}

bool pending(uint32_t irqn) {
    return NVIC->ISPR[irqn / 32] & KOVA_BIT(irqn % 32);
}

TEST(GpioModel, PortsAreDeadUntilClockedThenStartAtTheirResetValues) {
    test::Board board;
    uint32_t before = 1, written_unclocked = 1, a = 0, b = 0, c = 0;
    ASSERT_EQ(
        board.run([&] {
            before = GPIOC->MODER;
            GPIOC->MODER = 0x12345678u;
            RCC->AHB2ENR1 |=
                RCC_AHB2ENR1_GPIOEN(0) | RCC_AHB2ENR1_GPIOEN(1) | RCC_AHB2ENR1_GPIOEN(2);
            written_unclocked = GPIOC->MODER;
            a = GPIOA->MODER;
            b = GPIOB->MODER;
            c = GPIOC->PUPDR;
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(written_unclocked, 0xFFFFFFFFu); // the write without a clock was lost
    EXPECT_EQ(a, 0xABFFFFFFu);
    EXPECT_EQ(b, 0xFFFFFEBFu);
    EXPECT_EQ(c, 0u);
}

TEST(GpioModel, ObserversSeeWhatTheMicrocontrollerDoesWithAPin) {
    test::Board board;
    std::vector<PinDrive> seen;
    sim::gpio(board.machine()).observe(0, 4, [&](PinDrive d) { seen.push_back(d); });
    ASSERT_EQ(
        board.run([] {
            RCC->AHB2ENR1 |= RCC_AHB2ENR1_GPIOEN(0);
            GPIOA->BSRR = GPIO_BSRR_SET(4);
            field(GPIOA->MODER, 4, 2, GPIO_MODER_OUTPUT);        // High
            GPIOA->BSRR = GPIO_BSRR_SET(4) | GPIO_BSRR_RESET(4); // set wins: no change
            GPIOA->BRR = KOVA_BIT(4);                            // Low
            GPIOA->BSRR = GPIO_BSRR_SET(5);                      // another pin: no change
            field(GPIOA->OTYPER, 4, 1, GPIO_OTYPER_OPEN_DRAIN);
            GPIOA->ODR = KOVA_BIT(4);                          // open drain at 1: Released
            field(GPIOA->OTYPER, 4, 1, GPIO_OTYPER_PUSH_PULL); // High
            field(GPIOA->MODER, 4, 2, GPIO_MODER_ANALOG);      // Released
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(
        seen,
        (std::vector<PinDrive>{
            PinDrive::High,
            PinDrive::Low,
            PinDrive::Released,
            PinDrive::High,
            PinDrive::Released}));
}

TEST(GpioModel, InputRegisterReadsDriveThenOutsideThenPull) {
    test::Board board;
    sim::Gpio& pins = sim::gpio(board.machine());
    std::vector<uint32_t> idr;
    auto bit = [] { return (GPIOB->IDR >> 3) & 1u; };
    ASSERT_EQ(
        board.run([&] {
            RCC->AHB2ENR1 |= RCC_AHB2ENR1_GPIOEN(1);
            idr.push_back(bit()); // analog: the input buffer is off
            field(GPIOB->MODER, 3, 2, GPIO_MODER_INPUT);
            field(GPIOB->PUPDR, 3, 2, GPIO_PUPDR_UP);
            idr.push_back(bit()); // pulled up
            pins.drive_input(1, 3, false);
            idr.push_back(bit()); // driven low from outside
            pins.release_input(1, 3);
            field(GPIOB->PUPDR, 3, 2, GPIO_PUPDR_DOWN);
            idr.push_back(bit()); // pulled down
            GPIOB->BSRR = GPIO_BSRR_SET(3);
            field(GPIOB->MODER, 3, 2, GPIO_MODER_OUTPUT);
            idr.push_back(bit()); // its own output
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(idr, (std::vector<uint32_t>{0, 1, 0, 0, 1}));
}

TEST(GpioModel, ExtiEdgesOfTheSelectedPortBecomePendingInterrupts) {
    test::Board board;
    sim::Gpio& pins = sim::gpio(board.machine());
    struct Step {
        uint32_t rpr, fpr;
        bool irq;
    };
    std::vector<Step> steps;
    auto record = [&] {
        steps.push_back({EXTI->RPR1, EXTI->FPR1, pending(IRQN_EXTI7)});
        NVIC->ICPR[IRQN_EXTI7 / 32] = KOVA_BIT(IRQN_EXTI7 % 32);
    };
    ASSERT_EQ(
        board.run([&] {
            RCC->AHB2ENR1 |= RCC_AHB2ENR1_GPIOEN(0) | RCC_AHB2ENR1_GPIOEN(2);
            field(GPIOC->MODER, 7, 2, GPIO_MODER_INPUT);
            field(GPIOA->MODER, 7, 2, GPIO_MODER_INPUT);
            EXTI->EXTICR[7 / 4] = 2u << EXTI_EXTICR_SHIFT(7); // line 7 from port C
            EXTI->RTSR1 = KOVA_BIT(7);
            EXTI->IMR1 = KOVA_BIT(7);
            pins.drive_input(0, 7, true); // PA7: not the selected port
            record();
            pins.drive_input(2, 7, true); // PC7 rises
            record();
            EXTI->RPR1 = KOVA_BIT(7);      // cleared
            pins.drive_input(2, 7, false); // falling edge not enabled
            record();
            EXTI->IMR1 = 0;
            pins.drive_input(2, 7, true); // rises while masked
            record();
            EXTI->IMR1 = KOVA_BIT(7); // unmasking lets the pending edge through
            record();
        }),
        sim::RunResult::Condition);
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[0].rpr, 0u);
    EXPECT_FALSE(steps[0].irq);
    EXPECT_EQ(steps[1].rpr, KOVA_BIT(7));
    EXPECT_TRUE(steps[1].irq);
    EXPECT_EQ(steps[2].rpr | steps[2].fpr, 0u);
    EXPECT_FALSE(steps[2].irq);
    EXPECT_EQ(steps[3].rpr, KOVA_BIT(7));
    EXPECT_FALSE(steps[3].irq);
    EXPECT_TRUE(steps[4].irq);
}

} // namespace
