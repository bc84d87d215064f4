// Processor faults the host can observe take the fault path with the device's texts.
#include <gtest/gtest.h>

#include <string>

#include <hal/kova_hal_interrupt.h>

#include "firmware_harness.h"

namespace {

std::string crash_after_fault(void (*fault)(), bool with_fault_handlers = true) {
    test::Board board;
    static void (*run_fault)();
    static bool handlers;
    run_fault = fault;
    handlers = with_fault_handlers;
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(
        board.run([] {
            if (handlers)
                kova_hal_interrupt_init();
            run_fault();
        }),
        sim::RunResult::Halted);
    return board.log();
}

// The faults are the point of these functions: the sanitizers must not catch them first, nor
// the compiler's warning about addresses that hold no object.
#define FAULTING __attribute__((noinline, no_sanitize("undefined", "address")))
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"

FAULTING void write_null() {
    *(volatile uint32_t*)nullptr = 1;
}

FAULTING void read_null_plus_offset() {
    (void)*(volatile uint32_t*)0x1F4;
}

FAULTING void write_above_first_megabyte() {
    *(volatile uint32_t*)0x300000 = 1;
}

FAULTING void divide_by_zero() {
    volatile int dividend = 7, divisor = 0;
    volatile int result = dividend / divisor;
    (void)result;
}
#pragma GCC diagnostic pop

TEST(Fault, NullPointerWriteIsAMemManageFaultNamedAsSuch) {
    std::string log = crash_after_fault(write_null);
    EXPECT_NE(
        log.find("\r\n\x1b[0;31mMem fault:\r\n - data access violation\r\n -- at 0x0\r\n"
                 " -- NULL pointer dereference\x1b[0m\r\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("[CRASH][ISR MemMgmt] MemManage"), std::string::npos) << log;
}

TEST(Fault, NullPlusOffsetReadIsStillANullPointer) {
    std::string log = crash_after_fault(read_null_plus_offset);
    EXPECT_NE(log.find(" -- at 0x1f4\r\n -- NULL pointer dereference"), std::string::npos) << log;
    EXPECT_NE(log.find("MemManage"), std::string::npos);
}

TEST(Fault, AccessAboveTheFirstMegabyteIsReportedAsProtection) {
    std::string log = crash_after_fault(write_above_first_megabyte);
    EXPECT_NE(
        log.find(" -- at 0x300000\r\n -- MPU fault, possibly stack overflow"), std::string::npos)
        << log;
}

TEST(Fault, DivisionByZeroIsAUsageFault) {
    std::string log = crash_after_fault(divide_by_zero);
    EXPECT_NE(
        log.find("\r\n\x1b[0;31mUsage fault\r\n - division by zero\r\n\x1b[0m"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[CRASH][ISR UsageFault] UsageFault"), std::string::npos) << log;
}

TEST(Fault, WithoutTheFaultHandlersEnabledTheFaultEscalatesToHardFault) {
    std::string log = crash_after_fault(write_null, false);
    EXPECT_EQ(log.find("Mem fault"), std::string::npos);
    EXPECT_NE(log.find("[CRASH][ISR HardFault] HardFault"), std::string::npos) << log;
}

} // namespace
