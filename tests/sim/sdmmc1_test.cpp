// The SDMMC1 model driven register by register from code on the simulated CPU: gating by the
// peripheral and kernel clocks, command and data timing in card clocks, the data path through
// the internal DMA and the FIFO, what a card refuses, and the interrupt line.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <models/sdcard/sd_card.h>
#include <models/sdmmc1.h>

#include "cpu.h"
#include "machine.h"
#include "rcc.h"
#include "sdmmc.h"

using namespace sim;

namespace {

std::function<void()> g_body;
bool g_done = false;

void reset_entry() {
    g_body();
    g_done = true;
    for (;;)
        Cpu::current()->wfi();
}

constexpr uint64_t kCyclesPerUs = kCpuHz / 1000000;
constexpr uint32_t kIdentDiv = 60; // 48 MHz / 120 = 400 kHz
constexpr uint32_t kShort = SDMMC_CMDR_WAITRESP_SHORT, kNoCrc = SDMMC_CMDR_WAITRESP_SHORT_NOCRC,
                   kLong = SDMMC_CMDR_WAITRESP_LONG;
constexpr uint32_t kOutcome =
    SDMMC_STAR_CMDSENT | SDMMC_STAR_CMDREND | SDMMC_STAR_CTIMEOUT | SDMMC_STAR_CCRCFAIL;

uint64_t now() {
    return Machine::current()->cycles();
}

void wait_us(uint64_t us) {
    uint64_t end = now() + us * kCyclesPerUs;
    while (now() < end) {
        uint32_t star = SDMMC1->STAR; // a read lets time pass
        (void)star;
    }
}

void clocks_on() {
    RCC->CR |= RCC_CR_HSI48ON;
    RCC->AHB2ENR1 |= RCC_AHB2ENR1_SDMMC1EN;
}

void bus(
    uint32_t div, uint32_t width = SDMMC_CLKCR_WIDBUS_1, uint32_t extra = SDMMC_CLKCR_HWFC_EN) {
    SDMMC1->CLKCR = div | width | extra;
}

void power_on() {
    SDMMC1->POWER = SDMMC_POWER_PWRCTRL_ON;
    wait_us(200); // 74 clocks at 400 kHz
}

// Sends a command and waits for its outcome; returns the outcome flags, cleared.
uint32_t command(uint32_t index, uint32_t argument, uint32_t waitresp, uint32_t options = 0) {
    SDMMC1->ARGR = argument;
    SDMMC1->CMDR = index | waitresp | options | SDMMC_CMDR_CPSMEN;
    uint32_t star;
    while (!((star = SDMMC1->STAR) & kOutcome)) {
    }
    SDMMC1->ICR = kOutcome;
    return star & kOutcome;
}

// Identifies an SD card and selects it, at 400 kHz on one data line.
uint16_t select_sd() {
    command(0, 0, 0);
    command(8, 0x1AA, kShort);
    uint32_t ocr = 0;
    while (!(ocr & (1u << 31))) {
        command(55, 0, kShort);
        command(41, 0xC1100000, kNoCrc);
        ocr = SDMMC1->RESPR[0];
    }
    command(2, 0, kLong);
    command(3, 0, kShort);
    uint16_t rca = (uint16_t)(SDMMC1->RESPR[0] >> 16);
    command(7, (uint32_t)rca << 16, kShort);
    return rca;
}

void arm_read(uint32_t bytes, uint32_t block_log2) {
    SDMMC1->DCTRL = SDMMC_DCTRL_FIFORST;
    SDMMC1->DTIMER = 1000000;
    SDMMC1->DLENR = bytes;
    SDMMC1->DCTRL = (block_log2 << SDMMC_DCTRL_DBLOCKSIZE_SHIFT) | SDMMC_DCTRL_DTDIR;
}

uint32_t wait_data() {
    constexpr uint32_t end = SDMMC_STAR_DATAEND | SDMMC_STAR_DCRCFAIL | SDMMC_STAR_DTIMEOUT |
                             SDMMC_STAR_RXOVERR | SDMMC_STAR_TXUNDERR;
    uint32_t star;
    while (!((star = SDMMC1->STAR) & end)) {
    }
    return star & end;
}

class Sdmmc1Model : public testing::Test {
  protected:
    void attach(SdCardOptions options) {
        card = std::make_shared<SdCard>(options);
        sdmmc = attach_sdmmc(machine, card);
    }
    void run(std::function<void()> body) {
        g_body = std::move(body);
        g_done = false;
        machine.boot(reset_entry);
        ASSERT_EQ(machine.run_until([] { return g_done; }, 10000), RunResult::Condition);
    }
    SdCardOptions sd(SdCardKind kind = SdCardKind::SdV2High) {
        SdCardOptions o;
        o.kind = kind;
        o.capacity_bytes = 16ull << 20;
        o.timing.power_up_us = 1000;
        return o;
    }

    Machine machine;
    std::shared_ptr<SdCard> card;
    std::shared_ptr<Sdmmc> sdmmc;
};

TEST_F(Sdmmc1Model, RegistersAreDeadWhileThePeripheralClockIsOff) {
    attach(sd());
    uint32_t before = 1, after = 0;
    run([&] {
        SDMMC1->CLKCR = 0x1234;
        before = SDMMC1->CLKCR;
        clocks_on();
        SDMMC1->CLKCR = 0x1234;
        after = SDMMC1->CLKCR;
    });
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(after, 0x1234u);
}

TEST_F(Sdmmc1Model, WithoutTheKernelClockACommandNeverLeaves) {
    attach(sd());
    uint32_t star = 0;
    run([&] {
        RCC->AHB2ENR1 |= RCC_AHB2ENR1_SDMMC1EN; // HSI48 left off
        bus(kIdentDiv);
        SDMMC1->POWER = SDMMC_POWER_PWRCTRL_ON;
        SDMMC1->CMDR = SDMMC_CMDR_CPSMEN;
        wait_us(10000);
        star = SDMMC1->STAR;
    });
    EXPECT_TRUE(star & SDMMC_STAR_CPSMACT);
    EXPECT_FALSE(star & kOutcome);
}

// At 400 kHz a card clock is 2.5 us: 56 clocks for a command without response, 112 until the
// host gives up waiting for one.
TEST_F(Sdmmc1Model, CommandsTakeTheirCardClocks) {
    attach(sd(SdCardKind::SdV1));
    uint64_t sent = 0, timeout = 0;
    uint32_t no_answer = 0;
    run([&] {
        clocks_on();
        bus(kIdentDiv);
        power_on();
        uint64_t start = now();
        command(0, 0, 0);
        sent = now() - start;
        start = now();
        no_answer = command(8, 0x1AA, kShort); // a version 1 card does not answer CMD8
        timeout = now() - start;
    });
    EXPECT_NEAR((double)sent, 56 * 2.5 * kCyclesPerUs, 40);
    EXPECT_EQ(no_answer, SDMMC_STAR_CTIMEOUT);
    EXPECT_NEAR((double)timeout, 112 * 2.5 * kCyclesPerUs, 40);
}

TEST_F(Sdmmc1Model, ACardIgnoresTheBusForItsFirst74Clocks) {
    attach(sd());
    uint32_t early = 0, later = 0;
    run([&] {
        clocks_on();
        bus(kIdentDiv);
        SDMMC1->POWER = SDMMC_POWER_PWRCTRL_ON;
        command(0, 0, 0);
        early = command(8, 0x1AA, kShort);
        wait_us(200);
        command(0, 0, 0);
        later = command(8, 0x1AA, kShort);
    });
    EXPECT_EQ(early, SDMMC_STAR_CTIMEOUT);
    EXPECT_EQ(later, SDMMC_STAR_CMDREND);
}

TEST_F(Sdmmc1Model, ACardAnsweringFasterThanItCanGivesBadCrc) {
    attach(sd());
    uint32_t answer = 0;
    run([&] {
        clocks_on();
        bus(0); // 48 MHz during identification
        power_on();
        command(0, 0, 0);
        answer = command(8, 0x1AA, kShort);
    });
    EXPECT_EQ(answer, SDMMC_STAR_CCRCFAIL);
    EXPECT_EQ(sdmmc->stats().overclocked_commands, 1u);
}

TEST_F(Sdmmc1Model, AnOcrFailsACrcCheckAndPassesWithoutOne) {
    attach(sd());
    uint32_t checked = 0, unchecked = 0;
    run([&] {
        clocks_on();
        bus(kIdentDiv);
        power_on();
        command(0, 0, 0);
        command(8, 0x1AA, kShort);
        command(55, 0, kShort);
        checked = command(41, 0xC1100000, kShort);
        command(55, 0, kShort);
        unchecked = command(41, 0xC1100000, kNoCrc);
    });
    EXPECT_EQ(checked, SDMMC_STAR_CCRCFAIL);
    EXPECT_EQ(unchecked, SDMMC_STAR_CMDREND);
}

// One 512-byte block on four lines at 24 MHz: 1042 clocks after the card's read latency.
TEST_F(Sdmmc1Model, TheDmaMovesABlockToMemoryInBusTime) {
    SdCardOptions o = sd();
    o.timing.read_latency_us = 100;
    attach(o);
    std::vector<uint8_t> block(512);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = (uint8_t)(i ^ 0x5A);
    card->store().write(33, block.data());
    alignas(4) uint8_t memory[512] = {};
    uint32_t outcome = 0;
    uint64_t took = 0;
    run([&] {
        clocks_on();
        bus(kIdentDiv);
        power_on();
        uint16_t rca = select_sd();
        command(55, (uint32_t)rca << 16, kShort);
        command(6, 2, kShort);
        bus(1, SDMMC_CLKCR_WIDBUS_4);
        arm_read(512, 9);
        uint64_t address = (uint64_t)(uintptr_t)memory;
        kova_sim_bus_write(SDMMC1_BASE + 0x3F0, 4, (uint32_t)(address >> 32));
        SDMMC1->IDMABASER = (uint32_t)address;
        SDMMC1->IDMACTRLR = SDMMC_IDMACTRLR_IDMAEN;
        command(17, 33, kShort, SDMMC_CMDR_CMDTRANS);
        uint64_t start = now();
        outcome = wait_data();
        took = now() - start;
    });
    EXPECT_EQ(outcome, SDMMC_STAR_DATAEND);
    EXPECT_EQ(std::vector<uint8_t>(memory, memory + 512), block);
    EXPECT_NEAR((double)took, (100 + 1042 / 24.0) * kCyclesPerUs, 40);
    EXPECT_EQ(sdmmc->bus_bytes_per_second(), 12000000u);
}

TEST_F(Sdmmc1Model, DataOnABusTheCardIsNotSetUpForArrivesDamaged) {
    attach(sd());
    alignas(4) uint8_t memory[512];
    uint32_t outcome = 0;
    run([&] {
        clocks_on();
        bus(kIdentDiv);
        power_on();
        uint16_t rca = select_sd();
        command(55, (uint32_t)rca << 16, kShort);
        command(6, 2, kShort); // the card goes to four lines, the host stays on one
        bus(1);
        arm_read(512, 9);
        uint64_t address = (uint64_t)(uintptr_t)memory;
        kova_sim_bus_write(SDMMC1_BASE + 0x3F0, 4, (uint32_t)(address >> 32));
        SDMMC1->IDMABASER = (uint32_t)address;
        SDMMC1->IDMACTRLR = SDMMC_IDMACTRLR_IDMAEN;
        command(17, 0, kShort, SDMMC_CMDR_CMDTRANS);
        outcome = wait_data();
    });
    EXPECT_EQ(outcome, SDMMC_STAR_DCRCFAIL);
}

// Without flow control a block larger than the FIFO overruns it; with flow control the card
// clock waits for the reader.
class Sdmmc1Fifo : public Sdmmc1Model, public testing::WithParamInterface<bool> {};

TEST_P(Sdmmc1Fifo, ABlockLargerThanTheFifoNeedsFlowControl) {
    bool flow_control = GetParam();
    attach(sd());
    std::vector<uint8_t> block(512, 0xE7);
    card->store().write(2, block.data());
    uint32_t outcome = 0;
    std::vector<uint8_t> read;
    run([&] {
        clocks_on();
        bus(kIdentDiv);
        power_on();
        select_sd();
        bus(kIdentDiv, SDMMC_CLKCR_WIDBUS_1, flow_control ? SDMMC_CLKCR_HWFC_EN : 0);
        arm_read(512, 9);
        command(17, 2, kShort, SDMMC_CMDR_CMDTRANS);
        outcome = wait_data();
        while (!(SDMMC1->STAR & SDMMC_STAR_RXFIFOE)) {
            uint32_t word = SDMMC1->FIFOR[0];
            for (int i = 0; i < 4; i++)
                read.push_back((uint8_t)(word >> (8 * i)));
        }
    });
    EXPECT_EQ(outcome, flow_control ? SDMMC_STAR_DATAEND : SDMMC_STAR_RXOVERR);
    if (flow_control) {
        EXPECT_EQ(read, block);
    }
}

INSTANTIATE_TEST_SUITE_P(FlowControl, Sdmmc1Fifo, testing::Bool());

TEST_F(Sdmmc1Model, AnEnabledFlagRaisesTheSdmmc1Line) {
    attach(sd());
    bool masked_pending = true, pending = false;
    run([&] {
        clocks_on();
        bus(kIdentDiv);
        power_on();
        command(0, 0, 0);
        masked_pending = Cpu::current()->is_pending(16 + 78);
        SDMMC1->MASKR = SDMMC_STAR_CMDSENT;
        SDMMC1->ARGR = 0;
        SDMMC1->CMDR = SDMMC_CMDR_CPSMEN;
        wait_us(500);
        pending = Cpu::current()->is_pending(16 + 78);
    });
    EXPECT_FALSE(masked_pending);
    EXPECT_TRUE(pending);
}

} // namespace
