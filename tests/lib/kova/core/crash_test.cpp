// The crash path on the simulated board: the report byte for byte in a thread and in an interrupt
// handler, the message codes and every entry into the path, the state left for a debugger, and
// crashes from places where the rest of the system is locked.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bus.h"
#include "firmware_harness.h"

#include <hal/kova_hal_interrupt.h>
#include <kova/core/check.h>
#include <kova/core/critical.h>
#include <kova/core/log.h>
#include <kova/core/memmgr.h>
#include <kova/core/thread.h>

#include <rtos.h>

#include "core.h"
#include "cortex.h"
#include "dbgmcu.h"
#include "irqn.h"

extern "C" void kova_fw_abort(void);

namespace {

struct HeapFigures {
    uint32_t stack_watermark = 0;
    size_t free = 0;
    size_t minimum = 0;
};

// Read just before crashing; nothing between that and the report changes them.
HeapFigures figures_now(bool with_stack) {
    HeapFigures f;
    if (with_stack)
        f.stack_watermark = rtos_task_get_stack_high_water_mark(nullptr) * 4;
    f.free = xPortGetFreeHeapSize();
    f.minimum = xPortGetMinimumEverFreeHeapSize();
    return f;
}

// The report as the crash path must print it. On the simulated board the saved registers are
// zeros (the firmware's own registers do not exist there).
std::string expected_report(
    const std::string& context, const std::string& message, const HeapFigures& f, bool thread) {
    std::string r = "\r\n\x1b[0;31m[CRASH]" + context + message;
    for (int n = 0; n < 12; n++)
        r += "\r\n\tr" + std::to_string(n) + " : 0";
    r += "\r\n\tlr : 0";
    if (thread)
        r += "\r\n\tstack watermark: " + std::to_string(f.stack_watermark);
    r += "\r\n\t     heap total: 2129680";
    r += "\r\n\t      heap free: " + std::to_string(f.free);
    r += "\r\n\t heap watermark: " + std::to_string(f.minimum);
    r += "\r\n\n";
    r += "No additional crash handler defined.\r\n";
    r += "\r\nSystem halted. Connect debugger for more info\r\n";
    r += "\x1b[0m\r\n";
    return r;
}

std::string tail(const std::string& log, size_t n) {
    return log.size() < n ? log : log.substr(log.size() - n);
}

TEST(Crash, ReportInAThreadByteForByte) {
    test::Board board;
    HeapFigures f;
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(
        board.run([&] {
            f = figures_now(true);
            kova_check(false);
        }),
        sim::RunResult::Halted);
    std::string expected = expected_report("[Test] ", "kova_check failed", f, true);
    EXPECT_EQ(tail(board.log(), expected.size()), expected) << board.log();
    EXPECT_EQ(f.stack_watermark % 4, 0u);
    EXPECT_GT(f.stack_watermark, 0u);
}

HeapFigures g_isr_figures;

void crash_in_isr(void*) {
    g_isr_figures = figures_now(false);
    kova_crash("isr went wrong");
}

TEST(Crash, ReportInAnInterruptHandlerHasNoWatermark) {
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(
        board.run([] {
            kova_hal_interrupt_set_isr_ex(
                KovaHalInterruptIdUsart1, KovaHalInterruptPriorityNormal, crash_in_isr, nullptr);
            NVIC->ISPR[IRQN_USART1 / 32] = 1u << (IRQN_USART1 % 32);
        }),
        sim::RunResult::Halted);
    std::string expected = expected_report("[ISR USART1] ", "isr went wrong", g_isr_figures, false);
    EXPECT_EQ(tail(board.log(), expected.size()), expected) << board.log();
    EXPECT_EQ(board.log().find("stack watermark"), std::string::npos);
}

// The report comes out whatever state the log is in: another thread stopped in the middle of a
// line (it holds the log mutex and will never give it back), the crashing thread itself out of
// heap while it formats a line, or an interrupt handler crashing while a thread is mid-line.
int32_t log_half_a_line(void*) {
    // A handler that blocks in the middle of this thread's line, as a slow port would.
    kova_log_add_handler(KovaLogHandler{
        [](const uint8_t* data, size_t size, void*) {
            if (std::string((const char*)data, size).find("half a line") != std::string::npos)
                kova_delay_ms(1000);
        },
        nullptr});
    KOVA_LOG_I("Liner", "half a line");
    return 0;
}

void crash_in_isr_mid_line(void*) {
    kova_crash("isr while a thread logs");
}

struct LockedLogCase {
    const char* name;
    std::function<void()> body;
    std::string report_start; // what must follow the red crash marker
};

void PrintTo(const LockedLogCase& c, std::ostream* out) {
    *out << c.name;
}

class CrashWithTheLogHeld : public ::testing::TestWithParam<LockedLogCase> {};

TEST_P(CrashWithTheLogHeld, StillPrintsTheWholeReport) {
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(board.run(GetParam().body), sim::RunResult::Halted) << board.log();
    const std::string& log = board.log();
    const size_t at = log.find("[CRASH]" + GetParam().report_start);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("\r\n\tlr : 0", at), std::string::npos) << log;
    EXPECT_NE(log.find("heap watermark: ", at), std::string::npos) << log;
    EXPECT_NE(log.find("No additional crash handler defined.\r\n", at), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("System halted. Connect debugger for more info\r\n\x1b[0m\r\n"))
        << log;
}

INSTANTIATE_TEST_SUITE_P(
    States,
    CrashWithTheLogHeld,
    ::testing::Values(
        LockedLogCase{
            "AnotherThreadMidLine",
            [] {
                KovaThread* liner = kova_thread_alloc_ex("Liner", 2048, log_half_a_line, nullptr);
                kova_thread_start(liner);
                kova_delay_ms(50);
                kova_crash("while another thread logs");
            },
            "[Test] while another thread logs"},
        LockedLogCase{
            "HeapRunsOutInsideALine",
            [] {
                // Leave the firmware's heap too little for the line's text, then log a long one.
                // (The blocks go to a volatile, so that no allocation can be left out.)
                [[maybe_unused]] static void* volatile kept;
                while (xPortGetFreeHeapSize() > 512) {
                    const size_t free = xPortGetFreeHeapSize();
                    kept = pvPortMalloc(free > 4096 ? free - 2048 : 64);
                }
                KOVA_LOG_I("Test", "%s", std::string(4000, 'x').c_str());
            },
            "[Test] out of memory"},
        LockedLogCase{
            "InterruptHandlerWhileAThreadIsMidLine",
            [] {
                kova_hal_interrupt_set_isr_ex(
                    KovaHalInterruptIdUsart1,
                    KovaHalInterruptPriorityNormal,
                    crash_in_isr_mid_line,
                    nullptr);
                KovaThread* liner = kova_thread_alloc_ex("Liner", 2048, log_half_a_line, nullptr);
                kova_thread_start(liner);
                kova_delay_ms(50);
                NVIC->ISPR[IRQN_USART1 / 32] = 1u << (IRQN_USART1 % 32);
                kova_delay_ms(50);
            },
            "[ISR USART1] isr while a thread logs"}),
    [](const ::testing::TestParamInfo<LockedLogCase>& info) {
        return std::string(info.param.name);
    });

int32_t check_fails(void*) {
    kova_check(false);
    return 0;
}

// The kernel keeps 15 bytes of a task's name; the report names the thread by its whole name.
TEST(Crash, ReportNamesTheThreadByItsWholeName) {
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(
        board.run([] {
            KovaThread* thread =
                kova_thread_alloc_ex("SerialControlDriver", 1024, check_fails, nullptr);
            kova_thread_start(thread);
            kova_thread_join(thread);
        }),
        sim::RunResult::Halted);
    EXPECT_NE(board.log().find("[CRASH][SerialControlDriver] kova_check failed"), std::string::npos)
        << board.log();
}

struct EntryCase {
    const char* name;
    std::function<void()> body;
    std::string message;
    uintptr_t code; // what __kova_check_message holds afterwards; 0xFF: a text pointer
};

class CrashEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(CrashEntry, PrintsItsMessage) {
    const EntryCase& c = GetParam();
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(board.run(c.body), sim::RunResult::Halted) << board.log();
    EXPECT_NE(board.log().find("[CRASH][Test] " + c.message + "\r\n\tr0 : 0"), std::string::npos)
        << board.log();
    EXPECT_NE(board.log().find("System halted. Connect debugger for more info"), std::string::npos);
    const char* message = __kova_check_message;
    if (c.code == 0xFF) {
        ASSERT_GT((uintptr_t)message, 2u);
        EXPECT_EQ(std::string(message), c.message);
    } else {
        EXPECT_EQ((uintptr_t)message, c.code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries,
    CrashEntry,
    ::testing::Values(
        EntryCase{"CrashWithoutMessage", [] { kova_crash(); }, "Fatal Error", 0},
        EntryCase{"CrashWithNull", [] { kova_crash(NULL); }, "Fatal Error", 0},
        EntryCase{"Assert", [] { kova_assert(1 + 1 == 3); }, "kova_assert failed", 1},
        EntryCase{"Check", [] { kova_check(false); }, "kova_check failed", 2},
        EntryCase{"Text", [] { kova_crash("Kernel is Dead"); }, "Kernel is Dead", 0xFF},
        EntryCase{"Abort", [] { kova_fw_abort(); }, "AbortHandler", 0xFF},
        EntryCase{
            "KernelAssert", [] { rtos_hook_assert(__FILE__, __LINE__); }, "FreeRTOS Assert", 0xFF},
        // The path needs no lock, so it also reports from where everything else is locked.
        EntryCase{
            "SchedulerSuspended",
            [] {
                rtos_scheduler_suspend_all();
                kova_crash("while suspended");
            },
            "while suspended",
            0xFF},
        EntryCase{
            "CriticalSection",
            [] {
                KOVA_CRITICAL_ENTER();
                kova_crash("inside a critical section");
                KOVA_CRITICAL_EXIT();
            },
            "inside a critical section",
            0xFF},
        EntryCase{
            "InterruptsMasked",
            [] {
                cortex_disable_irq();
                kova_crash("masked");
            },
            "masked",
            0xFF}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

TEST(Crash, PassingChecksDoNothing) {
    test::Board board;
    bool reached = false;
    ASSERT_EQ(
        board.run([&] {
            kova_check(true);
            kova_assert(2 > 1);
            reached = true;
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(reached);
    EXPECT_EQ(board.log().find("[CRASH]"), std::string::npos);
}

// The processor stays halted for good, with the debug connection kept alive in low-power modes,
// whether or not a debugger is attached.
class CrashHalt : public ::testing::TestWithParam<bool> {};

TEST_P(CrashHalt, StaysHaltedWithDebugKeptAlive) {
    sim::MachineOptions options;
    options.debugger_attached = GetParam();
    test::Board board(options);
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(board.run([] { kova_crash("halt"); }), sim::RunResult::Halted);
    EXPECT_TRUE(board.machine().halted());
    uint32_t cr = board.machine().bus().stored(DBGMCU_BASE + 0x04, 4);
    EXPECT_EQ(
        cr & (DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY),
        DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
    // Nothing runs any more: no reset, no further output.
    std::string log = board.log();
    EXPECT_EQ(board.run_more(1000), sim::RunResult::Halted);
    EXPECT_EQ(board.log(), log);
    for (uint32_t n = 0; n < KOVA_CHECK_REGISTER_COUNT; n++)
        EXPECT_EQ(__kova_check_registers[n], 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Debugger,
    CrashHalt,
    ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) {
        return std::string(info.param ? "Attached" : "Absent");
    });

} // namespace
