// The I2C bus layer against the I2C1 model: what acquire and release leave in the hardware, the
// bus speed, transfers of every length across the 255-byte chunk limit, refused addresses and
// bytes, a stalled clock, lost arbitration, repeated starts and paused transfers, the bus mutex
// between two threads, and misuse.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <hal/i2c/kova_hal_i2c.h>
#include <hal/kova_hal.h>
#include <kova/core/thread.h>
#include <models/i2c_model.h>

#include "board_interrupt.h"
#include "fatal_case.h"
#include "firmware_harness.h"
#include "gpio.h"
#include "i2c.h"
#include "machine.h"
#include "rcc.h"

namespace {

constexpr uint8_t kMemoryAddress = 0x50; // 7-bit
constexpr uint8_t kMemory8 = kMemoryAddress << 1;
constexpr uint8_t kAbsent8 = 0x21 << 1;
const KovaHalI2cBusHandle* const kHandle = &kova_hal_i2c_handle_1;

// A byte-addressed memory with automatic increment, as many I2C parts are; it can refuse the
// n-th data byte of a write and records every transaction it takes part in.
class Memory : public sim::I2cTarget {
  public:
    bool i2c_address(bool read) override {
        first_ = !read;
        transactions.push_back(std::string(read ? "R" : "W"));
        return true;
    }
    bool i2c_write(uint8_t byte) override {
        transactions.back() += ' ' + std::to_string(byte);
        if (refuse_byte && --refuse_byte == 0)
            return false;
        if (first_) {
            pointer = byte;
            first_ = false;
        } else {
            data[pointer++] = byte;
        }
        return true;
    }
    uint8_t i2c_read() override { return data[pointer++]; }
    void i2c_stop() override { stops++; }

    uint8_t data[256] = {};
    uint8_t pointer = 0;
    unsigned refuse_byte = 0; // refuse the n-th byte written (1 = the register address)
    unsigned stops = 0;
    std::vector<std::string> transactions;

  private:
    bool first_ = false;
};

class I2cBus : public testing::Test {
  protected:
    I2cBus() : i2c(sim::attach_i2c1(board.machine())), memory(std::make_shared<Memory>()) {
        i2c->attach_target(kMemoryAddress, memory);
        for (unsigned i = 0; i < 256; i++)
            memory->data[i] = (uint8_t)(i * 7 + 3);
    }
    // Runs `body` with the bus brought up and the handle acquired.
    void run_acquired(std::function<void()> body) {
        ASSERT_EQ(
            board.run([&body] {
                kova_hal_init_early();
                kova_hal_i2c_acquire(kHandle);
                body();
                kova_hal_i2c_release(kHandle);
            }),
            sim::RunResult::Condition)
            << board.log();
    }
    static uint64_t now() { return sim::Machine::current()->cycles(); }

    test::Board board;
    std::shared_ptr<sim::I2c> i2c;
    std::shared_ptr<Memory> memory;
};

uint32_t field(uint32_t reg, uint32_t pin, uint32_t width) {
    return (reg >> (pin * width)) & ((1u << width) - 1);
}

TEST_F(I2cBus, AcquireSetsTheControllerUpAndReleaseTakesItDown) {
    static uint32_t enr, ccipr, moder, afr, otyper, timingr, cr1, enr_after, moder_after;
    static double scl_hz;
    static sim::I2c* model;
    model = i2c.get();
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_i2c_acquire(kHandle);
            enr = RCC->APB1ENR1;
            ccipr = RCC->CCIPR1;
            moder = GPIOB->MODER;
            afr = GPIOB->AFR[0];
            otyper = GPIOB->OTYPER;
            timingr = I2C1->TIMINGR;
            cr1 = I2C1->CR1;
            scl_hz = model->scl_hz();
            kova_hal_i2c_release(kHandle);
            enr_after = RCC->APB1ENR1;
            moder_after = GPIOB->MODER;
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(enr & RCC_APB1ENR1_I2C1EN);
    EXPECT_EQ((ccipr & RCC_CCIPR1_I2C1SEL_MASK) >> RCC_CCIPR1_I2C1SEL_SHIFT, RCC_I2CSEL_PCLK);
    for (uint32_t pin : {6u, 7u}) {
        EXPECT_EQ(field(moder, pin, 2), GPIO_MODER_ALTERNATE) << pin;
        EXPECT_EQ(field(afr, pin, 4), 4u) << pin;
        EXPECT_EQ(field(otyper, pin, 1), 1u) << pin;
        EXPECT_EQ(field(moder_after, pin, 2), GPIO_MODER_ANALOG) << pin;
    }
    EXPECT_EQ(timingr, 0x10F02A89u);
    EXPECT_TRUE(cr1 & I2C_CR1_PE);
    EXPECT_FALSE(cr1 & (I2C_CR1_ANFOFF | I2C_CR1_DNF_MASK | I2C_CR1_NOSTRETCH));
    EXPECT_NEAR(scl_hz, 400000.0, 1000.0);
    EXPECT_FALSE(enr_after & RCC_APB1ENR1_I2C1EN);
    EXPECT_EQ(i2c->stats().locked_writes, 0u);
}

// A write of the register address and three bytes: a start, five bytes of nine clocks (the
// device address first), a stop.
TEST_F(I2cBus, TransferTimeFollowsTheTimingRegister) {
    static uint64_t fast, slow;
    static double slow_hz;
    static sim::I2c* model;
    model = i2c.get();
    run_acquired([] {
        const uint8_t frame[] = {0x10, 1, 2, 3};
        uint64_t t0 = now();
        EXPECT_TRUE(kova_hal_i2c_tx(kHandle, kMemory8, frame, sizeof(frame), 10));
        fast = now() - t0;
        // 100 kHz: prescaler 4 (25 ns), SCL low 200 and high 196 periods.
        I2C1->CR1 &= ~I2C_CR1_PE;
        I2C1->TIMINGR = 0x3042C3C7u;
        I2C1->CR1 |= I2C_CR1_PE;
        slow_hz = model->scl_hz();
        t0 = now();
        EXPECT_TRUE(kova_hal_i2c_tx(kHandle, kMemory8, frame, sizeof(frame), 10));
        slow = now() - t0;
    });
    constexpr double kPeriods = 1 + 5 * 9 + 1;
    EXPECT_NEAR((double)fast, kPeriods * 2.5e-6 * sim::kCpuHz, 0.05 * kPeriods * 400);
    EXPECT_NEAR(slow_hz, 100000.0, 2000.0);
    EXPECT_NEAR((double)slow, kPeriods * sim::kCpuHz / slow_hz, 0.05 * kPeriods * 1600);
}

struct LengthCase {
    size_t size;
    std::vector<uint32_t> chunks; // NBYTES of each count after the start
};

class I2cBusLength : public I2cBus, public testing::WithParamInterface<LengthCase> {};

// Reading goes through the register-read helper, writing through tx_ext straight to the target
// (the memory takes its first byte as the register address).
TEST_P(I2cBusLength, ReadsAndWritesCrossTheChunkLimit) {
    static size_t size;
    static std::vector<uint8_t> read, written;
    static bool read_ok, write_ok;
    size = GetParam().size;
    read.assign(size, 0);
    written.resize(size);
    for (size_t i = 0; i < size; i++)
        written[i] = (uint8_t)(i ^ 0x5A);
    run_acquired([] {
        read_ok = kova_hal_i2c_read_mem(kHandle, kMemory8, 0, read.data(), size, 50);
        write_ok = kova_hal_i2c_tx_ext(
            kHandle,
            kMemory8,
            false,
            written.data(),
            size,
            KovaHalI2cBeginStart,
            KovaHalI2cEndStop,
            50);
    });
    ASSERT_TRUE(read_ok);
    ASSERT_TRUE(write_ok);
    for (size_t i = 0; i < size; i++)
        ASSERT_EQ(read[i], (uint8_t)(i * 7 + 3)) << i;

    // The chunks of the read: after the one-byte address write, a start with the first count
    // and a reload for each further one; every count but the last reloads, the last ends with
    // an automatic stop. The write is chunked the same way.
    const std::vector<sim::I2cChunk>& chunks = i2c->chunks();
    const std::vector<uint32_t>& want = GetParam().chunks;
    ASSERT_EQ(chunks.size(), 1 + 2 * want.size());
    EXPECT_EQ(chunks[0].nbytes, 1u);
    for (unsigned pass = 0; pass < 2; pass++) {
        for (size_t i = 0; i < want.size(); i++) {
            const sim::I2cChunk& c = chunks[1 + pass * want.size() + i];
            bool last = i + 1 == want.size();
            EXPECT_EQ(c.nbytes, want[i]) << pass << " " << i;
            EXPECT_EQ(c.start, i == 0) << pass << " " << i;
            EXPECT_EQ(c.read, pass == 0) << pass << " " << i;
            EXPECT_EQ(c.reload, !last) << pass << " " << i;
            EXPECT_EQ(c.autoend, last) << pass << " " << i;
        }
    }
    // The memory saw the written bytes as one transaction.
    ASSERT_EQ(memory->transactions.size(), 3u);
    EXPECT_EQ(memory->stops, 3u);
    EXPECT_EQ(i2c->stats().bytes_written, 1 + size);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    I2cBusLength,
    testing::Values(
        LengthCase{1, {1}},
        LengthCase{255, {255}},
        LengthCase{256, {255, 1}},
        LengthCase{300, {255, 45}},
        LengthCase{511, {255, 255, 1}}),
    [](const testing::TestParamInfo<LengthCase>& info) {
        return "Bytes" + std::to_string(info.param.size);
    });

// A missing device refuses its address: the transaction fails at once, the controller sends its
// stop and the bus is free for the next transaction.
TEST_F(I2cBus, AbsentAddressFailsAtOnceAndLeavesTheBusFree) {
    static bool absent_ok, present_ok;
    static uint64_t took;
    static uint32_t isr;
    static uint8_t value;
    run_acquired([] {
        uint64_t t0 = now();
        const uint8_t byte = 0;
        absent_ok = kova_hal_i2c_tx(kHandle, kAbsent8, &byte, 1, 50);
        took = now() - t0;
        isr = I2C1->ISR;
        present_ok = kova_hal_i2c_read_reg_8(kHandle, kMemory8, 4, &value, 50);
    });
    EXPECT_FALSE(absent_ok);
    EXPECT_LT(took, sim::kCpuHz / 10000); // well under 100 us, nowhere near the 50 ms
    EXPECT_FALSE(isr & (I2C_ISR_NACKF | I2C_ISR_STOPF | I2C_ISR_BUSY));
    EXPECT_TRUE(present_ok);
    EXPECT_EQ(value, (uint8_t)(4 * 7 + 3));
    EXPECT_EQ(i2c->stats().address_nacks, 1u);
    EXPECT_EQ(i2c->stats().resets, 0u);
}

// A refused byte ends the write; the byte the driver had already queued behind it must not
// open the next transaction.
TEST_F(I2cBus, RefusedByteFailsAndLeavesNothingQueued) {
    static bool refused_ok, next_ok;
    memory->refuse_byte = 2;
    run_acquired([] {
        const uint8_t frame[] = {0x20, 0xAA, 0xBB, 0xCC};
        refused_ok = kova_hal_i2c_tx(kHandle, kMemory8, frame, sizeof(frame), 50);
        next_ok = kova_hal_i2c_write_reg_8(kHandle, kMemory8, 0x30, 0x11, 50);
    });
    EXPECT_FALSE(refused_ok);
    EXPECT_TRUE(next_ok);
    ASSERT_EQ(memory->transactions.size(), 2u);
    EXPECT_EQ(memory->transactions[0], "W 32 170");
    EXPECT_EQ(memory->transactions[1], "W 48 17");
    EXPECT_EQ(memory->data[0x30], 0x11);
    EXPECT_EQ(i2c->stats().data_nacks, 1u);
}

// A device holding SCL low stalls the transfer: it fails when its deadline passes, the
// controller is reset so it lets go of the bus, and once SCL is free the bus works again.
TEST_F(I2cBus, StalledClockTimesOutAndTheBusRecovers) {
    static bool stalled_ok, after_ok;
    static uint64_t took;
    static uint8_t value;
    static sim::I2c* model;
    model = i2c.get();
    run_acquired([] {
        model->hold_scl(true);
        uint64_t t0 = now();
        stalled_ok = kova_hal_i2c_read_reg_8(kHandle, kMemory8, 9, &value, 5);
        took = now() - t0;
        model->hold_scl(false);
        after_ok = kova_hal_i2c_read_reg_8(kHandle, kMemory8, 9, &value, 5);
    });
    EXPECT_FALSE(stalled_ok);
    EXPECT_GE(took, 5 * sim::kCyclesPerTick);
    EXPECT_LT(took, 5 * sim::kCyclesPerTick + sim::kCyclesPerTick / 10);
    EXPECT_EQ(i2c->stats().resets, 1u);
    EXPECT_TRUE(after_ok);
    EXPECT_EQ(value, (uint8_t)(9 * 7 + 3));
}

TEST_F(I2cBus, LostArbitrationFailsAndTheNextTransferWorks) {
    static bool lost_ok, next_ok;
    static uint8_t value;
    i2c->lose_next_arbitration();
    run_acquired([] {
        lost_ok = kova_hal_i2c_write_reg_8(kHandle, kMemory8, 0x40, 1, 50);
        next_ok = kova_hal_i2c_read_reg_8(kHandle, kMemory8, 2, &value, 50);
    });
    EXPECT_FALSE(lost_ok);
    EXPECT_TRUE(next_ok);
    EXPECT_EQ(value, (uint8_t)(2 * 7 + 3));
    EXPECT_EQ(i2c->stats().arbitration_losses, 1u);
}

// A register read with a repeated start, and a write paused in reload and resumed: each is one
// transaction on the bus, with one stop.
TEST_F(I2cBus, RepeatedStartAndResumedTransfer) {
    static bool ok[4];
    static uint8_t value[2];
    run_acquired([] {
        const uint8_t reg = 0x11;
        ok[0] = kova_hal_i2c_tx_ext(
            kHandle, kMemory8, false, &reg, 1, KovaHalI2cBeginStart, KovaHalI2cEndAwaitRestart, 50);
        ok[1] = kova_hal_i2c_rx_ext(
            kHandle, kMemory8, false, value, 2, KovaHalI2cBeginRestart, KovaHalI2cEndStop, 50);
        const uint8_t head[] = {0x60, 1};
        const uint8_t tail[] = {2, 3};
        ok[2] = kova_hal_i2c_tx_ext(
            kHandle, kMemory8, false, head, 2, KovaHalI2cBeginStart, KovaHalI2cEndPause, 50);
        ok[3] = kova_hal_i2c_tx_ext(
            kHandle, kMemory8, false, tail, 2, KovaHalI2cBeginResume, KovaHalI2cEndStop, 50);
    });
    for (bool b : ok)
        EXPECT_TRUE(b);
    EXPECT_EQ(value[0], (uint8_t)(0x11 * 7 + 3));
    EXPECT_EQ(value[1], (uint8_t)(0x12 * 7 + 3));
    EXPECT_EQ(memory->transactions, (std::vector<std::string>{"W 17", "R", "W 96 1 2 3"}));
    EXPECT_EQ(memory->stops, 2u);
    EXPECT_EQ(i2c->stats().starts, 3u);
}

// Two threads on the bus: the second blocks in acquire while the first holds the bus across a
// long transfer, so their transactions never interleave.
TEST_F(I2cBus, MutexKeepsTwoThreadsApart) {
    static std::vector<std::string> order;
    order.clear();
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            auto user = [](void* context) -> int32_t {
                const char* name = static_cast<const char*>(context);
                kova_hal_i2c_acquire(kHandle);
                order.push_back(std::string(name) + " in");
                static uint8_t frame[300];
                frame[0] = name[0];
                bool ok = kova_hal_i2c_tx(kHandle, kMemory8, frame, sizeof(frame), 50);
                kova_delay_ms(2); // the other thread runs meanwhile
                order.push_back(std::string(name) + (ok ? " out" : " failed"));
                kova_hal_i2c_release(kHandle);
                return 0;
            };
            KovaThread* a = kova_thread_alloc_ex("A", 2048, user, (void*)"A");
            KovaThread* b = kova_thread_alloc_ex("B", 2048, user, (void*)"B");
            kova_thread_start(a);
            kova_thread_start(b);
            kova_thread_join(a);
            kova_thread_join(b);
            kova_thread_free(a);
            kova_thread_free(b);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(order, (std::vector<std::string>{"A in", "A out", "B in", "B out"}));
    ASSERT_EQ(memory->transactions.size(), 2u);
    EXPECT_EQ(memory->transactions[0].substr(0, 4), "W 65");
    EXPECT_EQ(memory->transactions[1].substr(0, 4), "W 66");
}

struct MisuseCase {
    const char* name;
    void (*body)();
};

class I2cBusMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(I2cBusMisuse, StopsTheSystem) {
    test::expect_crash(GetParam().body, "kova_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    I2cBusMisuse,
    testing::Values(
        MisuseCase{
            "TransferWithoutAcquire",
            [] {
                kova_hal_init_early();
                uint8_t byte = 0;
                kova_hal_i2c_tx(kHandle, kMemory8, &byte, 1, 10);
            }},
        MisuseCase{
            "ReleaseWithoutAcquire",
            [] {
                kova_hal_init_early();
                kova_hal_i2c_release(kHandle);
            }},
        MisuseCase{
            "ZeroTimeout",
            [] {
                kova_hal_init_early();
                kova_hal_i2c_acquire(kHandle);
                uint8_t byte = 0;
                kova_hal_i2c_tx(kHandle, kMemory8, &byte, 1, 0);
            }},
        MisuseCase{"NullHandle", [] { kova_hal_i2c_acquire(nullptr); }}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

} // namespace
