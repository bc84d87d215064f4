// The I2C1 model driven register by register from code on the simulated CPU: what the part
// refuses (no bus clock, TIMINGR written while enabled, pins not routed or not open drain), the
// 10-bit address phase, and the data register handshake with a device that stretches the clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <models/i2c_model.h>

#include "cpu.h"
#include "gpio.h"
#include "i2c.h"
#include "machine.h"
#include "rcc.h"
#include "support/posted_body.h"

using namespace sim;

namespace {

using sim_test::now;
using sim_test::run_posted;

// An always-acknowledging device that counts what it sees.
class Counter : public I2cTarget {
  public:
    bool i2c_address(bool) override {
        addresses++;
        return true;
    }
    bool i2c_write(uint8_t byte) override {
        last = byte;
        return true;
    }
    uint8_t i2c_read() override { return next_read++; }
    void i2c_stop() override {}
    unsigned addresses = 0;
    uint8_t last = 0;
    uint8_t next_read = 0xA0;
};

// I2C1 clocked from PCLK1, on PB6/PB7 in alternate function 4, open drain unless told.
void wire(bool alternate = true, bool open_drain = true) {
    RCC->AHB2ENR1 |= RCC_AHB2ENR1_GPIOEN(1);
    RCC->APB1ENR1 |= RCC_APB1ENR1_I2C1EN;
    if (alternate) {
        GPIOB->MODER = (GPIOB->MODER & ~(0xFu << 12)) | (0xAu << 12);
        GPIOB->AFR[0] = (GPIOB->AFR[0] & ~(0xFFu << 24)) | (0x44u << 24);
    }
    GPIOB->OTYPER = open_drain ? (3u << 6) : 0u;
    I2C1->TIMINGR = 0x10F02A89u;
    I2C1->CR1 = I2C_CR1_PE;
}

// A one-byte write to 7-bit address 0x50 (or a 10-bit address); the status once it has stopped.
uint32_t write_one(bool ten_bit = false) {
    uint32_t address = ten_bit ? 0x150u | I2C_CR2_ADD10 : 0x50u << 1;
    I2C1->CR2 = address | (1u << I2C_CR2_NBYTES_SHIFT) | I2C_CR2_AUTOEND | I2C_CR2_START;
    uint32_t isr;
    while (!((isr = I2C1->ISR) & (I2C_ISR_TXIS | I2C_ISR_STOPF))) {
    }
    if (isr & I2C_ISR_TXIS) {
        I2C1->TXDR = 0x3C;
        while (!((isr = I2C1->ISR) & I2C_ISR_STOPF)) {
        }
    }
    return isr;
}

class I2cModel : public testing::Test {
  protected:
    I2cModel() : i2c(attach_i2c1(machine)), counter(std::make_shared<Counter>()) {
        i2c->attach_target(0x50, counter);
    }
    RunResult run(std::function<void()> body) {
        machine.boot(sim_test::posted_body_entry);
        return run_posted(machine, std::move(body), 1000);
    }

    Machine machine;
    std::shared_ptr<I2c> i2c;
    std::shared_ptr<Counter> counter;
};

TEST_F(I2cModel, WithoutTheBusClockRegistersAreDead) {
    static uint32_t cr1, timingr;
    ASSERT_EQ(
        run([] {
            I2C1->TIMINGR = 0x10F02A89u;
            I2C1->CR1 = I2C_CR1_PE;
            cr1 = I2C1->CR1;
            RCC->APB1ENR1 |= RCC_APB1ENR1_I2C1EN;
            timingr = I2C1->TIMINGR;
        }),
        RunResult::Condition);
    EXPECT_EQ(cr1, 0u);
    EXPECT_EQ(timingr, 0u);
}

TEST_F(I2cModel, TimingAndFiltersOnlyChangeWhileDisabled) {
    static uint32_t timingr, cr1;
    ASSERT_EQ(
        run([] {
            wire();
            I2C1->TIMINGR = 0x3042C3C7u;
            I2C1->CR1 = I2C_CR1_PE | I2C_CR1_ANFOFF;
            timingr = I2C1->TIMINGR;
            cr1 = I2C1->CR1;
        }),
        RunResult::Condition);
    EXPECT_EQ(timingr, 0x10F02A89u);
    EXPECT_FALSE(cr1 & I2C_CR1_ANFOFF);
    EXPECT_EQ(i2c->stats().locked_writes, 2u);
    EXPECT_NEAR(i2c->scl_hz(), 400000.0, 1000.0);
}

struct RoutingCase {
    const char* name;
    bool alternate, open_drain, ten_bit;
    bool acknowledged;
    uint64_t unrouted, push_pull;
};

class I2cRouting : public I2cModel, public testing::WithParamInterface<RoutingCase> {};

TEST_P(I2cRouting, OnlyARoutedSevenBitAddressReachesTheDevice) {
    static uint32_t isr;
    static RoutingCase c;
    c = GetParam();
    ASSERT_EQ(
        run([] {
            wire(c.alternate, c.open_drain);
            isr = write_one(c.ten_bit);
        }),
        RunResult::Condition);
    EXPECT_EQ(!(isr & I2C_ISR_NACKF), c.acknowledged);
    EXPECT_EQ(counter->addresses, c.acknowledged ? 1u : 0u);
    EXPECT_EQ(counter->last, c.acknowledged ? 0x3C : 0);
    EXPECT_EQ(i2c->stats().unrouted_transfers, c.unrouted);
    EXPECT_EQ(i2c->stats().push_pull_transfers, c.push_pull);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    I2cRouting,
    testing::Values(
        RoutingCase{"Routed", true, true, false, true, 0, 0},
        RoutingCase{"NotAlternate", false, true, false, false, 1, 0},
        RoutingCase{"PushPull", true, false, false, true, 0, 1},
        RoutingCase{"TenBitNobodyAnswers", true, true, true, false, 0, 0}),
    [](const testing::TestParamInfo<RoutingCase>& info) { return std::string(info.param.name); });

// The 10-bit header takes a second address byte: nine more SCL periods before the refusal.
TEST_F(I2cModel, TenBitAddressTakesTwoBytes) {
    static uint64_t seven, ten;
    i2c->attach_target(0x50, nullptr); // both addresses are refused: only their length differs
    ASSERT_EQ(
        run([] {
            wire();
            uint64_t t0 = now();
            write_one(false);
            seven = now() - t0;
            I2C1->ICR = I2C_ICR_STOPCF | I2C_ICR_NACKCF;
            t0 = now();
            write_one(true);
            ten = now() - t0;
        }),
        RunResult::Condition);
    EXPECT_NEAR((double)(ten - seven), 9 * 400.0, 40.0);
}

// A received byte waits in RXDR; the next one is clocked in but held until RXDR is read, so a
// slow reader loses nothing.
TEST_F(I2cModel, SlowReaderLosesNoByte) {
    static uint8_t got[3];
    static uint32_t isr;
    ASSERT_EQ(
        run([] {
            wire();
            I2C1->CR2 = (0x50u << 1) | I2C_CR2_RD_WRN | (3u << I2C_CR2_NBYTES_SHIFT) |
                        I2C_CR2_AUTOEND | I2C_CR2_START;
            for (uint8_t& b : got) {
                while (!(I2C1->ISR & I2C_ISR_RXNE)) {
                }
                uint64_t until = now() + 100000; // far longer than a byte
                while (now() < until)
                    Cpu::current()->consume(kBusAccessCycles);
                b = (uint8_t)I2C1->RXDR;
            }
            while (!((isr = I2C1->ISR) & I2C_ISR_STOPF)) {
            }
        }),
        RunResult::Condition);
    EXPECT_EQ(got[0], 0xA0);
    EXPECT_EQ(got[1], 0xA1);
    EXPECT_EQ(got[2], 0xA2);
    EXPECT_FALSE(isr & I2C_ISR_NACKF);
    EXPECT_EQ(i2c->stats().bytes_read, 3u);
}

} // namespace
