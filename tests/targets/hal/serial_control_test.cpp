// The port control: handing ports out, the log on its port and away from it while someone else
// holds it, and the fatal checks. A recorder on USART6's pins stands in for the log's terminal.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <hal/kova_hal.h>
#include <hal/serial/kova_hal_serial_control.h>
#include <kova/core/log.h>
#include <kova/core/thread.h>
#include <models/usart_board.h>

#include "board_interrupt.h"
#include "fatal_case.h"
#include "firmware_harness.h"
#include "gpio.h"
#include "machine.h"
#include "rcc.h"
#include "usart.h"

namespace {

void bring_up() {
    kova_hal_init_early();
    kova_hal_serial_control_init();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class SerialControl : public testing::Test {
  protected:
    SerialControl()
        : terminal(std::make_shared<sim::SerialPeer>(board.machine(), sim::LineSettings{230400})) {
        sim::usart(board.machine(), sim::UsartPort::Usart6).connect(terminal);
    }
    std::string on_usart6() const { return terminal->received_text(); }

    test::Board board;
    std::shared_ptr<sim::SerialPeer> terminal;
};

TEST_F(SerialControl, AcquiringAnAcquiredPortReturnsNone) {
    static KovaHalSerialHandle *first, *second, *third;
    static bool busy_held, busy_free;
    ASSERT_EQ(
        board.run([] {
            bring_up();
            first = kova_hal_serial_control_acquire(KovaHalSerialIdUsart2);
            second = kova_hal_serial_control_acquire(KovaHalSerialIdUsart2);
            busy_held = kova_hal_serial_control_is_busy(KovaHalSerialIdUsart2);
            kova_hal_serial_control_release(first);
            busy_free = kova_hal_serial_control_is_busy(KovaHalSerialIdUsart2);
            third = kova_hal_serial_control_acquire(KovaHalSerialIdUsart2);
        }),
        sim::RunResult::Condition);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, KovaHalSerialIdUsart2);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(busy_held);
    EXPECT_FALSE(busy_free);
    EXPECT_EQ(third, first);
}

TEST_F(SerialControl, ReleaseTakesAnInitialisedPortDown) {
    static uint32_t enabled_held, enabled_released;
    ASSERT_EQ(
        board.run([] {
            bring_up();
            KovaHalSerialHandle* h = kova_hal_serial_control_acquire(KovaHalSerialIdUsart2);
            kova_hal_serial_init(h, 921600);
            enabled_held = RCC->APB1ENR1 & RCC_APB1ENR1_USART2EN;
            kova_hal_serial_control_release(h);
            enabled_released = RCC->APB1ENR1 & RCC_APB1ENR1_USART2EN;
            // A port released without being initialised is simply free again.
            h = kova_hal_serial_control_acquire(KovaHalSerialIdUsart2);
            kova_hal_serial_control_release(h);
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(enabled_held);
    EXPECT_FALSE(enabled_released);
}

TEST_F(SerialControl, LogGoesToItsPortUntilDetached) {
    static uint32_t brr;
    ASSERT_EQ(
        board.run([] {
            bring_up();
            kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
            brr = USART6->BRR;
            KOVA_LOG_I("Test", "attached-line");
            kova_hal_serial_control_set_logging_config(KovaHalSerialIdMax, 230400);
            KOVA_LOG_I("Test", "detached-line");
        }),
        sim::RunResult::Condition);
    board.run_more(20);
    EXPECT_EQ(brr, 694u);
    EXPECT_NE(
        on_usart6().find("[I][Test] \x1b[0m"
                         "attached-line\r\n"),
        std::string::npos)
        << on_usart6();
    EXPECT_EQ(on_usart6().find("detached-line"), std::string::npos);
    // The board's own capture saw both.
    EXPECT_EQ(count(board.log(), "attached-line"), 1u);
    EXPECT_EQ(count(board.log(), "detached-line"), 1u);
}

// A stop ends the control thread (an ordinary thread, so ending is no crash) and leaves the
// ports as they are: the held port stays held and the log stays on its port.
TEST_F(SerialControl, StopEndsTheControlAndLeavesThePortsAsTheyAre) {
    static KovaHalSerialHandle* held;
    static bool still_held;
    ASSERT_EQ(
        board.run([] {
            bring_up();
            kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
            held = kova_hal_serial_control_acquire(KovaHalSerialIdUsart2);
            kova_hal_serial_control_stop();
            still_held = held->in_use;
            kova_delay_ms(5); // the scrubber deletes the finished thread meanwhile
            KOVA_LOG_I("Test", "after-stop");
        }),
        sim::RunResult::Condition)
        << board.log();
    board.run_more(20);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(still_held);
    EXPECT_NE(on_usart6().find("after-stop\r\n"), std::string::npos) << on_usart6();
    EXPECT_EQ(board.log().find("[CRASH]"), std::string::npos) << board.log();
}

TEST_F(SerialControl, HoldingTheLogPortMovesTheLogAwayUntilRelease) {
    ASSERT_EQ(
        board.run([] {
            bring_up();
            kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
            KOVA_LOG_I("Test", "before");
            KovaHalSerialHandle* h = kova_hal_serial_control_acquire(KovaHalSerialIdUsart6);
            KOVA_LOG_I("Test", "while-held");
            kova_hal_serial_init(h, 230400);
            const uint8_t mine[] = "<holder>";
            kova_hal_serial_tx(h, mine, 8, KovaWaitForever);
            KOVA_LOG_I("Test", "still-held");
            kova_hal_serial_control_release(h);
            KOVA_LOG_I("Test", "after");
        }),
        sim::RunResult::Condition);
    board.run_more(20);
    std::string wire = on_usart6();
    size_t before = wire.find("before"), holder = wire.find("<holder>"), after = wire.find("after");
    ASSERT_NE(before, std::string::npos) << wire;
    ASSERT_NE(holder, std::string::npos) << wire;
    ASSERT_NE(after, std::string::npos) << wire;
    EXPECT_LT(before, holder);
    EXPECT_LT(holder, after);
    EXPECT_EQ(wire.find("held"), std::string::npos) << wire;
}

TEST_F(SerialControl, LoggingConfigWaitsForTheHolderOfTheNewPort) {
    static KovaHalSerialHandle* h;
    ASSERT_EQ(
        board.run([] {
            bring_up();
            kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
            h = kova_hal_serial_control_acquire(KovaHalSerialIdUsart6);
            kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 115200);
            KOVA_LOG_I("Test", "nowhere");
            kova_hal_serial_control_release(h);
            KOVA_LOG_I("Test", "slow-line");
        }),
        sim::RunResult::Condition);
    board.run_more(20);
    // The log came back at the new rate, which a terminal at 230400 cannot read.
    EXPECT_EQ(on_usart6().find("nowhere"), std::string::npos);
    EXPECT_EQ(on_usart6().find("slow-line"), std::string::npos);
    EXPECT_GT(terminal->received().size(), 0u);
}

// ---- the log and a holder on two threads --------------------------------------------------------

// Holder: priority High; takes USART6 a little after the logger began a long line, sends a block
// in pieces with pauses in between, and gives the port back.
const std::string kBlock(120, '#');
bool g_holder_done;
bool g_held; // the holder has the port (it runs before the logger on both edges)
bool g_logged_while_held[10];

uint64_t g_asked_at, g_long_line_done_at;

int32_t holder(void*) {
    kova_delay_ms(3);
    g_asked_at = sim::Machine::current()->cycles();
    KovaHalSerialHandle* h = kova_hal_serial_control_acquire(KovaHalSerialIdUsart6);
    g_held = true;
    kova_hal_serial_init(h, 230400);
    for (size_t at = 0; at < kBlock.size(); at += 30) {
        kova_hal_serial_tx(h, (const uint8_t*)kBlock.data() + at, 30, KovaWaitForever);
        kova_delay_ms(2); // the logger runs meanwhile
    }
    kova_delay_ms(2);
    g_held = false;
    kova_hal_serial_control_release(h);
    g_holder_done = true;
    return 0;
}

TEST_F(SerialControl, LogLinesNeverInterleaveWithTheHoldersBytes) {
    g_holder_done = false;
    g_held = false;
    ASSERT_EQ(
        board.run([] {
            bring_up();
            kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
            KovaThread* t = kova_thread_alloc_ex("Holder", 2048, holder, NULL);
            kova_thread_set_priority(t, KovaThreadPriorityHigh);
            kova_thread_start(t);
            // About 9 ms on the wire: the holder asks for the port in the middle of it.
            KOVA_LOG_I("Test", "%s", std::string(200, 'a').c_str());
            g_long_line_done_at = sim::Machine::current()->cycles();
            for (int i = 0; i < 10; i++) {
                g_logged_while_held[i] = g_held;
                KOVA_LOG_I("Test", "line-%d", i);
                kova_delay_ms(1);
            }
            while (!g_holder_done)
                kova_delay_ms(1);
            KOVA_LOG_I("Test", "final");
            kova_thread_join(t);
            kova_thread_free(t);
        }),
        sim::RunResult::Condition);
    board.run_more(20);
    std::string wire = on_usart6();
    size_t long_line = wire.find(std::string(200, 'a') + "\r\n");
    size_t block = wire.find(kBlock);
    ASSERT_NE(long_line, std::string::npos) << wire;
    ASSERT_NE(block, std::string::npos) << wire;
    // The line in progress when the port was asked for was finished first; then the holder's
    // bytes came in one piece; the log came back for the last line.
    EXPECT_LT(g_asked_at, g_long_line_done_at);
    EXPECT_LT(long_line, block);
    EXPECT_NE(wire.find("final", block), std::string::npos);
    EXPECT_EQ(count(wire, "#"), kBlock.size());
    // Lines logged while the port was held went to the board's capture only, the others to the
    // port as well, each in one piece.
    int held = 0;
    for (int i = 0; i < 10; i++) {
        std::string line = "[I][Test] \x1b[0mline-" + std::to_string(i) + "\r\n";
        held += g_logged_while_held[i];
        EXPECT_EQ(count(wire, line), g_logged_while_held[i] ? 0u : 1u) << i << wire;
        EXPECT_EQ(count(board.log(), line), 1u) << i;
    }
    EXPECT_GT(held, 0);
}

// ---- misuse -----------------------------------------------------------------------------------

struct MisuseCase {
    const char* name;
    void (*body)();
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialControlMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(SerialControlMisuse, IsACheckFailure) {
    test::expect_crash(GetParam().body, "kova_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Fatal,
    SerialControlMisuse,
    testing::Values(
        MisuseCase{
            "LogBaud9599",
            [] {
                bring_up();
                kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 9599);
            }},
        MisuseCase{
            "LogBaudAbove4M",
            [] {
                bring_up();
                kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 4000001);
            }},
        MisuseCase{
            "LogIdAboveMax",
            [] {
                bring_up();
                kova_hal_serial_control_set_logging_config((KovaHalSerialId)7, 230400);
            }},
        MisuseCase{
            "InitTwice",
            [] {
                bring_up();
                kova_hal_serial_control_init();
            }},
        MisuseCase{
            "AcquireMax",
            [] {
                bring_up();
                kova_hal_serial_control_acquire(KovaHalSerialIdMax);
            }},
        MisuseCase{
            "ReleaseNull",
            [] {
                bring_up();
                kova_hal_serial_control_release(NULL);
            }},
        MisuseCase{
            "RequestAfterStop",
            [] {
                bring_up();
                kova_hal_serial_control_stop();
                kova_hal_serial_control_is_busy(KovaHalSerialIdUsart1);
            }},
        MisuseCase{
            "StopTwice",
            [] {
                bring_up();
                kova_hal_serial_control_stop();
                kova_hal_serial_control_stop();
            }},
        MisuseCase{
            "ReleaseFree",
            [] {
                bring_up();
                KovaHalSerialHandle* h = kova_hal_serial_control_acquire(KovaHalSerialIdUsart1);
                kova_hal_serial_control_release(h);
                kova_hal_serial_control_release(h);
            }}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

// A thread that keeps sending requests while another stops the control: whatever point of a
// request the stop lands at, that request is served or refused with a check failure, and never
// left waiting for a thread that has ended. The offsets move the stop across a whole request.
int32_t keep_asking(void*) {
    for (;;)
        kova_hal_serial_control_is_busy(KovaHalSerialIdUsart1);
    return 0;
}

TEST(SerialControlStop, ALateRequestIsRefusedNeverLeftWaiting) {
    for (uint32_t offset_us = 0; offset_us < 40; offset_us++) {
        SCOPED_TRACE("offset " + std::to_string(offset_us) + " us");
        test::Board board;
        board.expect_halt(test::Halt::Crash);
        sim::RunResult result = board.run(
            [offset_us] {
                bring_up();
                KovaThread* late = kova_thread_alloc_ex("Late", 1024, keep_asking, nullptr);
                kova_thread_set_priority(late, KovaThreadPriorityLow);
                kova_thread_start(late);
                kova_delay_tick(1);
                kova_delay_us(offset_us);
                kova_delay_tick(1);
                kova_hal_serial_control_stop();
                kova_delay_ms(10);
            },
            1000);
        EXPECT_EQ(result, sim::RunResult::Halted);
        EXPECT_NE(board.log().find("[CRASH][Late] kova_check failed"), std::string::npos)
            << board.log();
    }
}

TEST(SerialControlBeforeInit, LoggingConfigDoesNothing) {
    test::Board board;
    static uint32_t enabled;
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
            enabled = RCC->APB1ENR1 & RCC_APB1ENR1_USART6EN;
        }),
        sim::RunResult::Condition);
    EXPECT_FALSE(enabled);
}

} // namespace
