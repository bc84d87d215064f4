// The board power controls: the SiWx917's reset and boot-mode lines as the chip sees them
// (levels, order and timing), the microcontroller's reset request, and sleep with a debugger.
#include <gtest/gtest.h>

#include <vector>

#include <hal/kova_hal.h>
#include <hal/power/kova_hal_power.h>
#include <models/gpio_model.h>

#include "firmware_harness.h"
#include "gpio.h"

namespace {

using sim::PinDrive;

struct Edge {
    char line; // 'R' reset (PA4), 'B' boot mode (PC7)
    PinDrive drive;
    uint64_t us;
};

struct Pulse {
    std::vector<Edge> edges;
    uint64_t start_us = 0, end_us = 0;
    uint32_t moder_a = 0, moder_c = 0;
};

Pulse reset_917(bool to_dfu) {
    test::Board board;
    Pulse p;
    sim::Machine& m = board.machine();
    auto us = [&m] { return m.cycles() / (sim::kCpuHz / 1'000'000); };
    sim::gpio(m).observe(0, 4, [&](PinDrive d) { p.edges.push_back({'R', d, us()}); });
    sim::gpio(m).observe(2, 7, [&](PinDrive d) { p.edges.push_back({'B', d, us()}); });
    EXPECT_EQ(
        board.run([&] {
            kova_hal_init_early();
            p.start_us = us();
            kova_hal_power_reset_917(to_dfu);
            p.end_us = us();
            p.moder_a = (GPIOA->MODER >> 8) & GPIO_MODER_MASK;
            p.moder_c = (GPIOC->MODER >> 14) & GPIO_MODER_MASK;
        }),
        sim::RunResult::Condition);
    for (Edge& e : p.edges)
        e.us -= p.start_us;
    p.end_us -= p.start_us;
    return p;
}

TEST(Power, ResetIntoTheBootloaderHoldsTheBootLineLowAcrossTheRelease) {
    Pulse p = reset_917(true);
    ASSERT_EQ(p.edges.size(), 7u);
    const char order[] = {'B', 'R', 'B', 'R', 'R', 'R', 'B'};
    const PinDrive drives[] = {
        PinDrive::High,
        PinDrive::High,
        PinDrive::Low,
        PinDrive::Low,
        PinDrive::High,
        PinDrive::Released,
        PinDrive::Released};
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(p.edges[i].line, order[i]) << i;
        EXPECT_EQ(p.edges[i].drive, drives[i]) << i;
    }
    // The reset line: low, 20 ms later high; both lines released 150 ms after that (a delay of
    // n ms lasts at least n ms and less than one tick more).
    auto within = [](uint64_t us, uint64_t ms) { return us >= ms * 1000 && us < ms * 1000 + 1100; };
    EXPECT_TRUE(within(p.edges[4].us - p.edges[3].us, 20)) << p.edges[4].us - p.edges[3].us;
    EXPECT_TRUE(within(p.edges[5].us - p.edges[4].us, 150)) << p.edges[5].us - p.edges[4].us;
    EXPECT_TRUE(within(p.edges[6].us - p.edges[4].us, 150)) << p.edges[6].us - p.edges[4].us;
    EXPECT_GE(p.end_us, p.edges[6].us);
    EXPECT_EQ(p.moder_a, GPIO_MODER_ANALOG);
    EXPECT_EQ(p.moder_c, GPIO_MODER_ANALOG);
}

TEST(Power, ResetIntoTheFirmwareNeverPullsTheBootLineLow) {
    Pulse p = reset_917(false);
    for (const Edge& e : p.edges)
        EXPECT_FALSE(e.line == 'B' && e.drive == PinDrive::Low);
    ASSERT_GE(p.edges.size(), 4u);
    // The first edges may come at virtual time 0, so whether the low edge was seen is kept apart
    // from its time.
    uint64_t low = 0, high = 0;
    bool low_seen = false;
    for (const Edge& e : p.edges) {
        if (e.line == 'R' && e.drive == PinDrive::Low) {
            low = e.us;
            low_seen = true;
        }
        if (e.line == 'R' && e.drive == PinDrive::High && low_seen)
            high = e.us;
    }
    ASSERT_TRUE(low_seen);
    EXPECT_GE(high - low, 20'000u);
    EXPECT_LT(high - low, 21'100u);
    EXPECT_LT(p.end_us, 25'000u); // no bootloader wait
    EXPECT_EQ(p.moder_a, GPIO_MODER_ANALOG);
    EXPECT_EQ(p.moder_c, GPIO_MODER_ANALOG);
}

TEST(Power, ResetRequestHaltsTheMachineForAReboot) {
    test::Board board;
    board.expect_halt(test::Halt::Stop);
    EXPECT_EQ(board.run([] { kova_hal_power_reset(); }), sim::RunResult::Halted);
    EXPECT_TRUE(board.machine().reset_requested());
}

TEST(Power, SleepIsHeldOffWhileADebuggerIsAttached) {
    for (bool attached : {false, true}) {
        sim::MachineOptions options;
        options.debugger_attached = attached;
        test::Board board(options);
        bool available = !attached;
        ASSERT_EQ(
            board.run([&] { available = kova_hal_power_sleep_available(); }),
            sim::RunResult::Condition);
        EXPECT_EQ(available, !attached);
    }
}

} // namespace
