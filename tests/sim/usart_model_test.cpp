// The USART model driven register by register from code on the simulated CPU, with a peer on the
// pins of USART2: bit rates from the clock tree and the divider registers, FIFOs and their
// flags, what the part refuses, automatic baud-rate detection and the interrupt line.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <models/usart_board.h>

#include "cpu.h"
#include "gpio.h"
#include "irqn.h"
#include "machine.h"
#include "rcc.h"
#include "support/posted_body.h"
#include "usart.h"

using namespace sim;

namespace {

using sim_test::now;
using sim_test::run_posted;

// Lets time pass as code that is busy elsewhere would: events and interrupts come on time.
void wait_cycles(uint64_t cycles) {
    uint64_t end = now() + cycles;
    while (now() < end)
        Cpu::current()->consume(kBusAccessCycles);
}

void wait_for(uint32_t flags) {
    while ((USART2->ISR & flags) != flags) {
    }
}

// USART2 on PA2/PA3, clocked from the system clock unless `kernel_clock` says otherwise.
void wire_usart2(uint32_t kernel_clock = RCC_USARTSEL_SYSCLK, bool pins = true) {
    RCC->AHB2ENR1 |= RCC_AHB2ENR1_GPIOEN(0);
    RCC->APB1ENR1 |= RCC_APB1ENR1_USART2EN;
    RCC->CCIPR1 = (RCC->CCIPR1 & ~(RCC_USARTSEL_MASK << RCC_CCIPR1_USART2SEL_SHIFT)) |
                  (kernel_clock << RCC_CCIPR1_USART2SEL_SHIFT);
    if (pins) {
        GPIOA->MODER = (GPIOA->MODER & ~(0xFu << 4)) | (0xAu << 4); // PA2, PA3 alternate
        GPIOA->AFR[0] = (GPIOA->AFR[0] & ~(0xFFu << 8)) | (0x77u << 8);
    }
}

void enable(uint32_t brr, uint32_t extra_cr1 = 0, uint32_t presc = 0) {
    USART2->PRESC = presc;
    USART2->BRR = brr;
    USART2->CR1 = extra_cr1 | USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_RE | USART_CR1_UE;
    wait_for(USART_ISR_TEACK | USART_ISR_REACK);
}

void send(const std::string& text) {
    for (char c : text) {
        while (!(USART2->ISR & USART_ISR_TXFNF)) {
        }
        USART2->TDR = (uint8_t)c;
    }
    wait_for(USART_ISR_TC);
}

class UsartModel : public testing::Test {
  protected:
    UsartModel() : peer(std::make_shared<SerialPeer>(machine, LineSettings{115200})) {
        usart(machine, UsartPort::Usart2).connect(peer);
    }
    Usart& model() { return usart(machine, UsartPort::Usart2); }
    RunResult run(std::function<void()> body) {
        if (!booted_)
            machine.boot(sim_test::posted_body_entry);
        booted_ = true;
        return run_posted(machine, std::move(body), 10000);
    }
    // Lets the lines go quiet.
    void settle() { machine.run_for(100); }

    Machine machine;
    std::shared_ptr<SerialPeer> peer;

  private:
    bool booted_ = false;
};

struct RateCase {
    const char* name;
    uint32_t presc, brr;
    bool over8;
    uint32_t baud; // what the reference manual's formula gives at 160 MHz
};

class UsartRate : public UsartModel, public testing::WithParamInterface<RateCase> {};

TEST_P(UsartRate, PeerAtTheFormulasRateReadsTheText) {
    const RateCase& c = GetParam();
    peer->set_settings(LineSettings{c.baud});
    ASSERT_EQ(
        run([&] {
            wire_usart2();
            enable(c.brr, c.over8 ? USART_CR1_OVER8 : 0, c.presc);
            send("rate check");
        }),
        RunResult::Condition);
    settle();
    EXPECT_NEAR(model().baud_rate(), c.baud, 1.0);
    EXPECT_EQ(peer->received_text(), "rate check");
}

INSTANTIATE_TEST_SUITE_P(
    Dividers,
    UsartRate,
    testing::Values(
        RateCase{"Div1389", 0, 1389, false, 115190},
        RateCase{"Presc6", 3, 100, false, 266667},
        RateCase{"Presc256", 11, 521, false, 1199},
        RateCase{"Over8Bits3To1", 0, 0x15, true, 12307692}, // divider 26
        RateCase{"Over8Presc16", 7, 0x0102, true, 76923}),  // divider 260
    [](const testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST_F(UsartModel, KernelClockSelectionSetsTheSpeed) {
    peer->set_settings(LineSettings{11520});
    ASSERT_EQ(
        run([] {
            RCC->CR |= RCC_CR_HSION;
            wire_usart2(RCC_USARTSEL_HSI16);
            enable(1389); // 115200 from 160 MHz, a tenth of it from HSI16
            send("hsi");
        }),
        RunResult::Condition);
    settle();
    EXPECT_EQ(peer->received_text(), "hsi");
}

TEST_F(UsartModel, WithoutAKernelClockNothingLeaves) {
    ASSERT_EQ(
        run([] {
            wire_usart2(RCC_USARTSEL_HSI16); // HSI16 is off
            USART2->BRR = 1389;
            USART2->CR1 = USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_UE;
            USART2->TDR = 'x';
            wait_cycles(1000000);
        }),
        RunResult::Condition);
    EXPECT_EQ(model().stats().chars_sent, 0u);
    EXPECT_TRUE(peer->received().empty());
}

TEST_F(UsartModel, PinsNotInTheirAlternateFunctionCarryNothing) {
    ASSERT_EQ(
        run([] {
            wire_usart2(RCC_USARTSEL_SYSCLK, false);
            enable(1389);
            send("lost");
        }),
        RunResult::Condition);
    settle();
    EXPECT_EQ(model().stats().chars_sent, 4u);
    EXPECT_TRUE(peer->received().empty());
}

// The pins are looked at again for every character, whatever changed them in between: the pin's
// mode, its function number or its port's clock.
struct RouteBreak {
    const char* name;
    void (*cut)();
    void (*mend)();
};

void PrintTo(const RouteBreak& c, std::ostream* os) {
    *os << c.name;
}

class UsartRoute : public UsartModel, public testing::WithParamInterface<RouteBreak> {};

TEST_P(UsartRoute, OnlyCharactersSentWhileThePinIsRoutedArrive) {
    static RouteBreak c;
    c = GetParam();
    ASSERT_EQ(
        run([] {
            wire_usart2();
            enable(1389);
            send("ab");
            c.cut();
            send("cd");
            c.mend();
            send("ef");
        }),
        RunResult::Condition);
    settle();
    EXPECT_EQ(model().stats().chars_sent, 6u);
    EXPECT_EQ(peer->received_text(), "abef");
}

INSTANTIATE_TEST_SUITE_P(
    Breaks,
    UsartRoute,
    testing::Values(
        RouteBreak{
            "ModeOutput",
            [] { GPIOA->MODER = (GPIOA->MODER & ~(0x3u << 4)) | (0x1u << 4); },
            [] { GPIOA->MODER = (GPIOA->MODER & ~(0x3u << 4)) | (0x2u << 4); }},
        RouteBreak{
            "OtherFunction",
            [] { GPIOA->AFR[0] = (GPIOA->AFR[0] & ~(0xFu << 8)) | (0x8u << 8); },
            [] { GPIOA->AFR[0] = (GPIOA->AFR[0] & ~(0xFu << 8)) | (0x7u << 8); }},
        RouteBreak{
            "PortClockOff",
            [] { RCC->AHB2ENR1 &= ~RCC_AHB2ENR1_GPIOEN(0); },
            [] { RCC->AHB2ENR1 |= RCC_AHB2ENR1_GPIOEN(0); }}),
    [](const testing::TestParamInfo<RouteBreak>& info) { return std::string(info.param.name); });

TEST_F(UsartModel, TransmitFifoHoldsEightDuringTheIdleFrame) {
    uint32_t after_eight = 0, first_write = 0;
    uint64_t written_at = 0, complete_at = 0;
    ASSERT_EQ(
        run([&] {
            wire_usart2();
            enable(1389);
            first_write = USART2->ISR;
            for (int i = 0; i < 9; i++)
                USART2->TDR = '0' + i; // the ninth finds the FIFO full
            after_eight = USART2->ISR;
            written_at = now();
            wait_for(USART_ISR_TC);
            complete_at = now();
        }),
        RunResult::Condition);
    EXPECT_TRUE(first_write & USART_ISR_TXFE);
    EXPECT_FALSE(after_eight & USART_ISR_TXFNF);
    EXPECT_FALSE(after_eight & USART_ISR_TC);
    EXPECT_EQ(model().stats().tdr_overflows, 1u);
    settle();
    EXPECT_EQ(peer->received_text(), "01234567");
    // One idle frame, then eight characters of ten bits at 1389 clocks per bit.
    EXPECT_NEAR((double)(complete_at - written_at), 9 * 10 * 1389.0, 10 * 1389.0);
    EXPECT_GE(complete_at, peer->received().back().cycle);
}

TEST_F(UsartModel, ReceiveFifoOverrunsAfterEightAndKeepsTheOldest) {
    uint32_t isr = 0;
    std::string read;
    ASSERT_EQ(
        run([&] {
            wire_usart2();
            USART2->CR3 = USART_FIFO_THRESHOLD_1_2 << USART_CR3_RXFTCFG_SHIFT;
            enable(1389);
        }),
        RunResult::Condition);
    peer->send("abcdefghij");
    settle();
    ASSERT_EQ(
        run([&] {
            isr = USART2->ISR;
            while (USART2->ISR & USART_ISR_RXFNE)
                read.push_back((char)USART2->RDR);
            USART2->ICR = USART_ICR_ORECF;
        }),
        RunResult::Condition);
    EXPECT_TRUE(isr & USART_ISR_RXFF);
    EXPECT_TRUE(isr & USART_ISR_ORE);
    EXPECT_TRUE(isr & USART_ISR_RXFT);
    EXPECT_EQ(read, "abcdefgh");
    EXPECT_EQ(model().stats().overruns, 2u);
}

TEST_F(UsartModel, ErrorFlagsBelongToTheCharacterAtTheHead) {
    uint32_t first = 0, second = 0;
    ASSERT_EQ(
        run([] {
            wire_usart2();
            enable(1389);
        }),
        RunResult::Condition);
    // The stop bit of the second character is held low.
    uint64_t start = model().rx_line().now();
    uint64_t bit = (kCpuHz * kLineTicksPerCycle + 57600) / 115200;
    peer->send("ab");
    model().rx_line().add_glitch(start + 19 * bit, start + 20 * bit);
    settle();
    ASSERT_EQ(
        run([&] {
            first = USART2->ISR;
            uint32_t discarded = USART2->RDR;
            (void)discarded;
            second = USART2->ISR;
        }),
        RunResult::Condition);
    EXPECT_FALSE(first & USART_ISR_FE);
    EXPECT_TRUE(second & USART_ISR_FE);
}

TEST_F(UsartModel, LockedFieldsChangeOnlyWhileDisabled) {
    uint32_t brr_enabled = 0, cr1_enabled = 0, brr_disabled = 0, cr1_disabled = 0;
    ASSERT_EQ(
        run([&] {
            wire_usart2();
            enable(1389);
            USART2->BRR = 694;
            USART2->CR1 = USART2->CR1 | USART_CR1_M0;
            brr_enabled = USART2->BRR;
            cr1_enabled = USART2->CR1;
            // Clearing UE in the same write lets the fields change.
            USART2->CR1 = (USART2->CR1 & ~USART_CR1_UE) | USART_CR1_M0;
            USART2->BRR = 694;
            brr_disabled = USART2->BRR;
            cr1_disabled = USART2->CR1;
        }),
        RunResult::Condition);
    EXPECT_EQ(brr_enabled, 1389u);
    EXPECT_FALSE(cr1_enabled & USART_CR1_M0);
    EXPECT_EQ(brr_disabled, 694u);
    EXPECT_TRUE(cr1_disabled & USART_CR1_M0);
    EXPECT_EQ(model().stats().locked_writes, 2u);
}

TEST_F(UsartModel, RegistersAreDeadWithoutTheBusClock) {
    uint32_t cr1 = 1, brr = 1;
    ASSERT_EQ(
        run([&] {
            USART2->BRR = 1389;
            USART2->CR1 = USART_CR1_UE;
            cr1 = USART2->CR1;
            brr = USART2->BRR;
        }),
        RunResult::Condition);
    EXPECT_EQ(cr1, 0u);
    EXPECT_EQ(brr, 0u);
}

TEST_F(UsartModel, DisablingDropsTheFifoAndCutsTheFrame) {
    uint32_t isr = 0;
    ASSERT_EQ(
        run([&] {
            wire_usart2();
            enable(1389);
            wait_cycles(20 * 1389); // past the idle frame
            USART2->TDR = 0x00;
            USART2->TDR = 'z';
            wait_cycles(4 * 1389); // in the middle of the first frame
            USART2->CR1 = USART2->CR1 & ~USART_CR1_UE;
            isr = USART2->ISR;
        }),
        RunResult::Condition);
    settle();
    EXPECT_TRUE(isr & USART_ISR_TC);
    EXPECT_TRUE(isr & USART_ISR_TXFE);
    // The cut frame reads as a 0 that stopped early: its stop bit and the rest are idle high.
    ASSERT_EQ(peer->received().size(), 1u);
    EXPECT_NE(peer->received()[0].word, 'z');
}

struct AutoBaudCase {
    const char* name;
    uint32_t mode;
    uint8_t character;
    uint32_t peer_baud;
    bool over8;
    bool detected;
};

class UsartAutoBaud : public UsartModel, public testing::WithParamInterface<AutoBaudCase> {};

TEST_P(UsartAutoBaud, MeasuresTheKnownCharacter) {
    const AutoBaudCase& c = GetParam();
    peer->set_settings(LineSettings{c.peer_baud});
    ASSERT_EQ(
        run([&] {
            wire_usart2();
            USART2->CR2 = c.mode | USART_CR2_ABREN;
            enable(1389, c.over8 ? USART_CR1_OVER8 : 0);
        }),
        RunResult::Condition);
    peer->send(&c.character, 1);
    settle();
    uint32_t isr = 0, rdr = 0;
    ASSERT_EQ(
        run([&] {
            isr = USART2->ISR;
            rdr = USART2->RDR;
        }),
        RunResult::Condition);
    EXPECT_TRUE(isr & USART_ISR_ABRF);
    EXPECT_EQ((isr & USART_ISR_ABRE) != 0, !c.detected);
    if (c.detected) {
        // Up to a step of the divider away (at 921600 a step is half a percent).
        EXPECT_NEAR(model().baud_rate(), c.peer_baud, c.peer_baud * 0.005);
        EXPECT_EQ(rdr, c.character);
    } else {
        EXPECT_NEAR(model().baud_rate(), 115190, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes,
    UsartAutoBaud,
    testing::Values(
        AutoBaudCase{"StartBit", USART_CR2_ABRMOD_START_BIT, 'a', 38400, false, true},
        AutoBaudCase{"FallingEdge", USART_CR2_ABRMOD_FALLING_EDGE, 0x55, 57600, false, true},
        AutoBaudCase{"Frame7F", USART_CR2_ABRMOD_0X7F, 0x7F, 460800, false, true},
        AutoBaudCase{"Frame55", USART_CR2_ABRMOD_0X55, 0x55, 921600, false, true},
        AutoBaudCase{"Frame55Over8", USART_CR2_ABRMOD_0X55, 0x55, 921600, true, true},
        AutoBaudCase{"Frame55WrongCharacter", USART_CR2_ABRMOD_0X55, 0x41, 921600, false, false},
        AutoBaudCase{"Frame7FWrongCharacter", USART_CR2_ABRMOD_0X7F, 0x55, 460800, false, false},
        AutoBaudCase{"TooSlowForTheDivider", USART_CR2_ABRMOD_0X55, 0x55, 2000, false, false}),
    [](const testing::TestParamInfo<AutoBaudCase>& info) { return std::string(info.param.name); });

TEST_F(UsartModel, InterruptLineFollowsItsSources) {
    bool pending_with_data = false, pending_after_read = true, pending_tc = false;
    ASSERT_EQ(
        run([&] {
            wire_usart2();
            enable(1389, USART_CR1_RXFNEIE);
        }),
        RunResult::Condition);
    peer->send("q", 1);
    settle();
    Cpu& cpu = machine.cpu();
    pending_with_data = cpu.is_pending(16 + IRQN_USART2);
    ASSERT_EQ(
        run([&] {
            uint32_t discarded = USART2->RDR;
            (void)discarded;
            pending_after_read = Cpu::current()->is_pending(16 + IRQN_USART2);
            USART2->CR1 = USART2->CR1 | USART_CR1_TCIE;
            pending_tc = Cpu::current()->is_pending(16 + IRQN_USART2);
        }),
        RunResult::Condition);
    EXPECT_TRUE(pending_with_data);
    EXPECT_FALSE(pending_after_read);
    EXPECT_TRUE(pending_tc);
}

TEST(UsartBoard, LogSinkPrintsWhatUsart6SendsAt230400) {
    Machine machine;
    machine.boot(sim_test::posted_body_entry);
    auto body = [] {
        RCC->AHB2ENR1 |= RCC_AHB2ENR1_GPIOEN(2);
        RCC->APB1ENR1 |= RCC_APB1ENR1_USART6EN;
        RCC->CCIPR2 |= RCC_USARTSEL_SYSCLK << RCC_CCIPR2_USART6SEL_SHIFT;
        GPIOC->MODER = (GPIOC->MODER & ~(0xFu << 4)) | (0xAu << 4); // PC2, PC3 alternate
        GPIOC->AFR[0] = (GPIOC->AFR[0] & ~(0xFFu << 8)) | (0x77u << 8);
        USART6->BRR = 694;
        USART6->CR1 = USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_UE;
        for (char c : std::string("to the log\r\n")) {
            while (!(USART6->ISR & USART_ISR_TXFNF)) {
            }
            USART6->TDR = (uint8_t)c;
        }
    };
    ASSERT_EQ(run_posted(machine, body, 100), RunResult::Condition);
    machine.run_for(10);
    EXPECT_EQ(machine.log(), "to the log\r\n");
}

} // namespace
