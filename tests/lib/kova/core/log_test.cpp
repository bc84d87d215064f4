// The log on the simulated board: levels, handlers, the exact line bytes, the raw number output,
// the lock rules for threads and interrupt handlers, and the log before the scheduler runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "firmware_harness.h"
#include "machine.h"

#include <hal/kova_hal_interrupt.h>
#include <kova/core/check.h>
#include <kova/core/log.h>
#include <kova/core/thread.h>

#include "core.h"
#include "cortex.h"
#include "irqn.h"

namespace {

const std::string kEsc = "\x1b";

void run_on_board(test::Board& board, const std::function<void()>& body) {
    ASSERT_EQ(board.run(body), sim::RunResult::Condition) << board.log();
}

TEST(Log, LineBytesAtAKnownTick) {
    test::Board board;
    run_on_board(board, [] {
        kova_delay_tick(1234 - kova_get_tick());
        KOVA_LOG_I("UpdWorker", "Stage %d of %s", 3, "six");
    });
    EXPECT_NE(
        board.log().find("1234 " + kEsc + "[0;32m[I][UpdWorker] " + kEsc + "[0mStage 3 of six\r\n"),
        std::string::npos)
        << board.log();
}

TEST(Log, EveryLevelHasItsLetterAndColour) {
    struct Row {
        KovaLogLevel level;
        std::string prefix;
    };
    const std::vector<Row> rows = {
        {KovaLogLevelError, kEsc + "[0;31m[E]"},
        {KovaLogLevelWarn, kEsc + "[0;33m[W]"},
        {KovaLogLevelInfo, kEsc + "[0;32m[I]"},
        {KovaLogLevelDebug, kEsc + "[0;34m[D]"},
        {KovaLogLevelTrace, kEsc + "[0;35m[T]"},
        {KovaLogLevelNone, kEsc + "[0m[ ]"},
        {KovaLogLevelDefault, kEsc + "[0m[ ]"},
    };
    test::Board board;
    uint32_t tick = 0;
    run_on_board(board, [&] {
        kova_log_set_level(KovaLogLevelTrace);
        tick = kova_get_tick();
        for (const Row& row : rows)
            kova_log_print_format(row.level, "Tag", "level %d", (int)row.level);
    });
    for (const Row& row : rows) {
        SCOPED_TRACE((int)row.level);
        std::string line = std::to_string(tick) + " " + row.prefix + "[Tag] " + kEsc + "[0mlevel " +
                           std::to_string((int)row.level) + "\r\n";
        EXPECT_NE(board.log().find(line), std::string::npos) << board.log();
    }
}

TEST(Log, LevelFilter) {
    test::Board board;
    std::vector<int> levels;
    run_on_board(board, [&] {
        levels.push_back(kova_log_get_level()); // Info after kova_log_init
        KOVA_LOG_D("Filter", "debug hidden at Info");
        KOVA_LOG_I("Filter", "info shown at Info");
        kova_log_set_level(KovaLogLevelError);
        levels.push_back(kova_log_get_level());
        KOVA_LOG_W("Filter", "warn hidden at Error");
        KOVA_LOG_E("Filter", "error shown at Error");
        kova_log_set_level(KovaLogLevelDefault);
        levels.push_back(kova_log_get_level());
        kova_log_set_level(KovaLogLevelDebug);
        levels.push_back(kova_log_get_level());
        KOVA_LOG_D("Filter", "debug shown at Debug");
        KOVA_LOG_T("Filter", "trace hidden at Debug");
    });
    EXPECT_EQ(
        levels,
        (std::vector<int>{
            KovaLogLevelInfo, KovaLogLevelError, KovaLogLevelInfo, KovaLogLevelDebug}));
    const std::string& log = board.log();
    EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
    EXPECT_NE(log.find("info shown at Info"), std::string::npos);
    EXPECT_NE(log.find("error shown at Error"), std::string::npos);
    EXPECT_NE(log.find("debug shown at Debug"), std::string::npos);
}

TEST(Log, LevelAboveTraceStopsTheSystem) {
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(board.run([] { kova_log_set_level((KovaLogLevel)7); }), sim::RunResult::Halted);
    EXPECT_NE(board.log().find("[CRASH][Test] kova_check failed"), std::string::npos)
        << board.log();
}

TEST(Log, PutNumbers) {
    struct Row {
        bool hex;
        uint32_t value;
        std::string text;
    };
    const std::vector<Row> rows = {
        {true, 0x1A, "1a"},
        {true, 0, "0"},
        {true, 0xFFFFFFFFu, "ffffffff"},
        {true, 0x80000000u, "80000000"},
        {false, 4294967295u, "4294967295"},
        {false, 0, "0"},
        {false, 1000000, "1000000"},
    };
    test::Board board;
    run_on_board(board, [&] {
        for (const Row& row : rows) {
            kova_log_puts("<");
            row.hex ? kova_log_puthex32(row.value) : kova_log_putu32(row.value);
            kova_log_puts(">");
        }
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_NE(board.log().find("<" + row.text + ">"), std::string::npos) << board.log();
    }
}

// A sink with its own count of calls and bytes.
struct Sink {
    int calls = 0;
    std::string bytes;
    static void callback(const uint8_t* data, size_t size, void* context) {
        Sink* sink = static_cast<Sink*>(context);
        sink->calls++;
        sink->bytes.append(reinterpret_cast<const char*>(data), size);
    }
};

TEST(Log, HandlersAddRemoveAndDuplicates) {
    test::Board board;
    Sink sink, other;
    std::vector<bool> results;
    run_on_board(board, [&] {
        results.push_back(kova_log_add_handler({Sink::callback, &sink}));
        results.push_back(kova_log_add_handler({Sink::callback, &sink}));  // identical pair
        results.push_back(kova_log_add_handler({Sink::callback, &other})); // other context
        kova_log_puts("one");
        results.push_back(kova_log_remove_handler({Sink::callback, &sink}));
        results.push_back(kova_log_remove_handler({Sink::callback, &sink}));
        kova_log_puts("two");
        results.push_back(kova_log_remove_handler({Sink::callback, &other}));
    });
    EXPECT_EQ(results, (std::vector<bool>{true, false, true, true, false, true}));
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.bytes, "one");
    EXPECT_EQ(other.bytes, "onetwo");
    // A formatted line reaches a handler as its prefix, its message and its line end.
    EXPECT_NE(board.log().find("onetwo"), std::string::npos);
}

// The handlers are a list with no fixed size: many sinks all get every write, in the order they
// were added, and removing one in the middle keeps the others.
struct OrderedSink {
    int index;
    std::vector<int>* calls;
    std::string bytes;
    static void callback(const uint8_t* data, size_t size, void* context) {
        OrderedSink* sink = static_cast<OrderedSink*>(context);
        sink->calls->push_back(sink->index);
        sink->bytes.append(reinterpret_cast<const char*>(data), size);
    }
};

TEST(Log, ManyHandlersAllGetTheOutputInOrder) {
    test::Board board;
    std::vector<int> calls;
    std::vector<OrderedSink> sinks;
    for (int i = 0; i < 20; i++)
        sinks.push_back({i, &calls, ""});
    std::vector<bool> added;
    std::vector<int> first_write;
    run_on_board(board, [&] {
        for (OrderedSink& sink : sinks)
            added.push_back(kova_log_add_handler({OrderedSink::callback, &sink}));
        kova_log_puts("all");
        first_write = calls;
        kova_log_remove_handler({OrderedSink::callback, &sinks[7]});
        kova_log_puts("+");
        for (OrderedSink& sink : sinks)
            kova_log_remove_handler({OrderedSink::callback, &sink});
    });
    EXPECT_EQ(added, std::vector<bool>(20, true));
    std::vector<int> expected_order;
    for (int i = 0; i < 20; i++)
        expected_order.push_back(i);
    EXPECT_EQ(first_write, expected_order);
    for (size_t i = 0; i < sinks.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sinks[i].bytes, i == 7 ? "all" : "all+");
    }
    EXPECT_NE(board.log().find("all+"), std::string::npos);
}

TEST(Log, FormattedLineIsThreeWrites) {
    test::Board board;
    Sink sink;
    run_on_board(board, [&] {
        kova_log_add_handler({Sink::callback, &sink});
        KOVA_LOG_W("Three", "message");
        kova_log_remove_handler({Sink::callback, &sink});
    });
    EXPECT_EQ(sink.calls, 3);
    EXPECT_EQ(sink.bytes.substr(sink.bytes.size() - 9), "message\r\n");
}

struct MisuseCase {
    const char* name;
    std::function<void()> body;
};

class LogMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(LogMisuse, StopsTheSystem) {
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(board.run(GetParam().body), sim::RunResult::Halted) << board.log();
    EXPECT_NE(board.log().find("[CRASH][Test] kova_check failed"), std::string::npos)
        << board.log();
}

INSTANTIATE_TEST_SUITE_P(
    Misuse,
    LogMisuse,
    ::testing::Values(
        MisuseCase{
            "NullCallback",
            [] {
                kova_log_add_handler({nullptr, nullptr});
            }},
        MisuseCase{"NullPuts", [] { kova_log_puts(nullptr); }},
        MisuseCase{"NullFormat", [] { kova_log_print_format(KovaLogLevelError, "T", nullptr); }}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

// ---- Lock rules ---------------------------------------------------------------------------------

// A handler that holds the log (it runs under the log mutex) while the thread that logged waits
// until `release` is set; meanwhile the test thread tries things.
struct Holder {
    bool inside = false;
    bool release = false;
    static void callback(const uint8_t* data, size_t size, void* context) {
        Holder* h = static_cast<Holder*>(context);
        if (std::string(reinterpret_cast<const char*>(data), size).find("hold") ==
            std::string::npos)
            return;
        h->inside = true;
        while (!h->release)
            kova_delay_tick(1);
    }
};

Holder g_holder;

int32_t logs_and_holds(void*) {
    KOVA_LOG_I("Holder", "hold");
    return 0;
}

// Starts a thread that is mid-line (holding the log mutex) when this returns.
KovaThread* start_holder() {
    g_holder = Holder{};
    kova_log_add_handler({Holder::callback, &g_holder});
    KovaThread* t = kova_thread_alloc_ex("Holder", 2048, logs_and_holds, nullptr);
    kova_thread_set_priority(t, KovaThreadPriorityHigh);
    kova_thread_start(t);
    return t;
}

void finish_holder(KovaThread* t) {
    g_holder.release = true;
    kova_thread_join(t);
    kova_thread_free(t);
}

TEST(Log, FilteredLineTakesNoLock) {
    test::Board board;
    bool holder_inside = false, returned = false;
    run_on_board(board, [&] {
        KovaThread* t = start_holder();
        holder_inside = g_holder.inside;
        // Would wait for the holder for ever if it took the mutex.
        KOVA_LOG_D("Filtered", "above the level");
        returned = true;
        finish_holder(t);
    });
    EXPECT_TRUE(holder_inside);
    EXPECT_TRUE(returned);
    EXPECT_EQ(board.log().find("above the level"), std::string::npos);
}

TEST(Log, LinesFromTwoThreadsNeverInterleave) {
    test::Board board;
    run_on_board(board, [&] {
        KovaThread* t = start_holder();
        // The holder is mid-line: this line must wait until it has ended.
        g_holder.release = true;
        KOVA_LOG_I("Second", "after");
        finish_holder(t);
    });
    const std::string& log = board.log();
    size_t holder_end = log.find("hold\r\n");
    size_t second = log.find("[Second]");
    ASSERT_NE(holder_end, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(holder_end, second) << log;
}

// Interrupt handlers never wait for the log: their output, raw or formatted, is dropped while a
// thread is mid-line and passes when the log is free.
void isr_logs(void* text) {
    kova_log_puts(static_cast<const char*>(text));
    KOVA_LOG_E("Isr", "formatted from an interrupt");
}

void raise_usart1() {
    NVIC->ISPR[IRQN_USART1 / 32] = 1u << (IRQN_USART1 % 32);
}

TEST(Log, InterruptOutputRules) {
    test::Board board;
    run_on_board(board, [&] {
        static const char* text = "<isr free>";
        kova_hal_interrupt_set_isr_ex(
            KovaHalInterruptIdUsart1, KovaHalInterruptPriorityNormal, isr_logs, (void*)text);
        raise_usart1();
        kova_hal_interrupt_set_isr_ex(
            KovaHalInterruptIdUsart1, KovaHalInterruptPriorityNormal, nullptr, nullptr);

        KovaThread* t = start_holder();
        static const char* busy = "<isr while held>";
        kova_hal_interrupt_set_isr_ex(
            KovaHalInterruptIdUsart1, KovaHalInterruptPriorityNormal, isr_logs, (void*)busy);
        raise_usart1();
        finish_holder(t);
    });
    const std::string& log = board.log();
    EXPECT_NE(
        log.find("<isr free>0 \x1b[0;31m[E][Isr] \x1b[0mformatted from an interrupt\r\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("<isr while held>"), std::string::npos) << log;
    // Only the line from the first interrupt: the second came while the holder was mid-line.
    EXPECT_EQ(log.find("formatted from an interrupt"), log.rfind("formatted from an interrupt"))
        << log;
}

// A formatted line from an interrupt handler is cut to what fits its stack buffer, never
// allocated (the heap is forbidden there).
void isr_logs_long(void*) {
    KOVA_LOG_E("Isr", "%0300d", 7);
}

TEST(Log, LongLineFromAnInterruptIsCut) {
    test::Board board;
    run_on_board(board, [&] {
        kova_hal_interrupt_set_isr_ex(
            KovaHalInterruptIdUsart1, KovaHalInterruptPriorityNormal, isr_logs_long, nullptr);
        raise_usart1();
    });
    const std::string& log = board.log();
    size_t start = log.find("[E][Isr] \x1b[0m");
    ASSERT_NE(start, std::string::npos) << log;
    size_t text = start + std::string("[E][Isr] \x1b[0m").size();
    EXPECT_EQ(log.substr(text), std::string(159, '0') + "\r\n");
}

TEST(Log, MaskedThreadWritesWithoutTheMutex) {
    test::Board board;
    run_on_board(board, [&] {
        KovaThread* t = start_holder();
        cortex_disable_irq();
        kova_log_puts("<masked while held>");
        cortex_enable_irq();
        finish_holder(t);
        cortex_disable_irq();
        kova_log_puts("<masked while free>");
        cortex_enable_irq();
    });
    EXPECT_EQ(board.log().find("<masked while held>"), std::string::npos) << board.log();
    EXPECT_NE(board.log().find("<masked while free>"), std::string::npos) << board.log();
}

// Before the scheduler starts the log works on the reset context, taking its mutex without
// waiting, again and again.
sim::Machine* g_machine;

void capture(const uint8_t* data, size_t size, void* context) {
    static_cast<sim::Machine*>(context)->log_write(data, size);
}

void early_main() {
    kova_log_init();
    kova_log_add_handler({capture, g_machine});
    KOVA_LOG_I("Early", "first line");
    kova_log_puts("<raw>");
    KOVA_LOG_I("Early", "second line");
    cortex_disable_irq(); // masked main() still counts as a thread before the scheduler
    KOVA_LOG_I("Early", "third line");
    cortex_enable_irq();
    kova_crash("done");
}

TEST(Log, BeforeTheScheduler) {
    sim::Machine machine;
    g_machine = &machine;
    machine.boot(early_main);
    ASSERT_EQ(machine.run_for(1000), sim::RunResult::Halted) << machine.log();
    const std::string& log = machine.log();
    EXPECT_NE(
        log.find("0 " + kEsc + "[0;32m[I][Early] " + kEsc + "[0mfirst line\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("<raw>"), std::string::npos) << log;
    EXPECT_NE(log.find("second line\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("third line\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[CRASH][main] done"), std::string::npos) << log;
}

} // namespace
