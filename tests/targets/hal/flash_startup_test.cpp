// The option-byte correction of the start-up: the PA15 pull-up is switched off once, which
// restarts the device, and the next start-up leaves the option bytes alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include <hal/cortex/kova_hal_cortex.h>
#include <hal/flash/kova_hal_flash.h>

#include "../../../sim/models/flash_model.h"
#include "firmware_harness.h"
#include "flash.h"

namespace {

constexpr uint64_t kCyclesPerUs = sim::kCpuHz / 1'000'000;

sim::FlashOptionBytes factory_option_bytes() {
    sim::FlashOptionBytes bytes;
    bytes.optr |= FLASH_OPTR_PA15_PUPEN;
    return bytes;
}

bool crashed_with(test::Board& board, const std::string& thread, const std::string& message) {
    return board.machine().halted() &&
           board.log().find("[CRASH][" + thread + "] " + message + "\r\n") != std::string::npos;
}

void init_as_at_boot() {
    kova_hal_cortex_init_early();
    kova_hal_flash_init();
}

TEST(FlashStartup, SwitchesThePullUpOffOnceThenBootsOn) {
    sim::FlashOptionBytes programmed;
    {
        test::Board board;
        sim::FlashModel flash(board.machine(), {.option_bytes = factory_option_bytes()});
        board.expect_halt(test::Halt::Stop);
        EXPECT_EQ(board.boot_main(10000), sim::RunResult::Halted) << board.log();
        EXPECT_TRUE(board.machine().reset_requested());
        EXPECT_TRUE(flash.option_load_launched());
        programmed = flash.programmed_option_bytes();
        EXPECT_EQ(programmed.optr, factory_option_bytes().optr & ~FLASH_OPTR_PA15_PUPEN);
        ASSERT_EQ(flash.operations().size(), 1u);
        EXPECT_EQ(flash.operations()[0].kind, sim::FlashOperation::OptionBytes);
    }
    test::Board board;
    sim::FlashModel flash(board.machine(), {.option_bytes = programmed, .keep_contents = true});
    EXPECT_NE(board.boot_main(2000), sim::RunResult::Halted) << board.log();
    EXPECT_FALSE(board.machine().reset_requested());
    EXPECT_TRUE(flash.operations().empty());
    EXPECT_EQ(flash.programmed_option_bytes().optr, programmed.optr);
}

// Only that bit changes, and the option write takes the flash's time.
TEST(FlashStartup, RewritesOnlyThePullUpBit) {
    sim::FlashOptionBytes bytes = factory_option_bytes();
    bytes.optr |= FLASH_OPTR_SWAP_BANK;
    bytes.wrp[2] = (3u << 16) | 1u;
    test::Board board;
    sim::FlashModel flash(board.machine(), {.option_bytes = bytes});
    board.expect_halt(test::Halt::Stop);
    EXPECT_EQ(board.run(init_as_at_boot), sim::RunResult::Halted);
    EXPECT_TRUE(board.machine().reset_requested());
    sim::FlashOptionBytes expected = bytes;
    expected.optr &= ~FLASH_OPTR_PA15_PUPEN;
    EXPECT_EQ(flash.programmed_option_bytes().optr, expected.optr);
    EXPECT_TRUE(std::equal(
        std::begin(expected.wrp), std::end(expected.wrp), flash.programmed_option_bytes().wrp));
    const sim::FlashOperation& op = flash.operations().at(0);
    EXPECT_EQ(op.end_cycle - op.start_cycle, 1500 * kCyclesPerUs);
}

TEST(FlashStartup, LeavesClearedOptionBytesAlone) {
    test::Board board;
    sim::FlashModel flash(board.machine());
    EXPECT_EQ(board.run(init_as_at_boot), sim::RunResult::Condition);
    EXPECT_TRUE(flash.operations().empty());
    EXPECT_TRUE(flash.locked());
    EXPECT_EQ(flash.control() & FLASH_NSCR_OPTLOCK, FLASH_NSCR_OPTLOCK);
}

struct StartupFault {
    const char* what;
    sim::FlashFault fault;
    uint32_t error; // instead of the fault, when set
    const char* message;
};

void PrintTo(const StartupFault& c, std::ostream* os) {
    *os << c.what;
}

class FlashStartupFaults : public ::testing::TestWithParam<StartupFault> {};

TEST_P(FlashStartupFaults, StopTheSystem) {
    const StartupFault c = GetParam();
    test::Board board;
    sim::FlashModel flash(board.machine(), {.option_bytes = factory_option_bytes()});
    if (c.error) {
        flash.inject_error(c.error, 1);
    } else {
        flash.inject(c.fault, 1);
    }
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(board.run(init_as_at_boot), sim::RunResult::Halted);
    EXPECT_TRUE(crashed_with(board, "Test", c.message)) << board.log();
    EXPECT_FALSE(board.machine().reset_requested());
    EXPECT_EQ(flash.programmed_option_bytes().optr, factory_option_bytes().optr);
}

INSTANTIATE_TEST_SUITE_P(
    Faults,
    FlashStartupFaults,
    ::testing::Values(
        StartupFault{"BusyBefore", sim::FlashFault::BusyNow, 0, "BSY timeout"},
        StartupFault{
            "BusyWriting",
            sim::FlashFault::OperationHangs,
            0,
            "BSY timeout: programming option bytes"},
        StartupFault{
            "OptionWriteError", sim::FlashFault::BusyNow, FLASH_NSSR_OPTWERR, "kova_check failed"},
        StartupFault{
            "SequenceError", sim::FlashFault::BusyNow, FLASH_NSSR_PGSERR, "kova_check failed"}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
