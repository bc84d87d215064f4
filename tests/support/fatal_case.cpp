#include "fatal_case.h"

#include <kova/core/log.h>

#include "firmware_harness.h"

namespace test {

namespace {
constexpr const char* kMark = "misuse follows";
}

void misuse_follows() {
    kova_log_print_format(KovaLogLevelInfo, "Test", "%s", kMark);
}

void expect_crash(const std::function<void()>& body, const std::string& message, Marked marked) {
    Board board;
    board.expect_halt(Halt::Crash);
    EXPECT_EQ(board.run(body, 10000), sim::RunResult::Halted);
    const std::string& log = board.log();
    size_t from = 0;
    if (marked == Marked::Yes) {
        from = log.find(kMark);
        ASSERT_NE(from, std::string::npos) << log;
    }
    size_t crash = log.find("[CRASH]", from);
    ASSERT_NE(crash, std::string::npos) << log;
    EXPECT_NE(log.find(message, crash), std::string::npos) << log;
}

} // namespace test
