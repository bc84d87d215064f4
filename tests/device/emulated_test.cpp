// The kernel scenario on QEMU's emulated Cortex-M33 (the device's port, kernel and runtime) and on
// the simulated board: both logs must hold the same lines, ticks aside, and the emulated crash
// reports must show the real registers and the stack-limit fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "emulator.h"
#include "firmware_harness.h"
#include "scenario/kernel_scenario.h"
#include "scenario/scenario_board.h"

namespace {

const char* const kHaltMarker = "System halted. Connect debugger for more info\r\n\x1b[0m\r\n";

std::string run_simulated() {
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(
        board.run([] { kernel_scenario_run(KernelScenarioEndCrash); }), sim::RunResult::Halted);
    return board.log();
}

// The log's lines without their tick, the figures (board-specific numbers) and the error-number
// lines (the simulated board's port does not keep errno per thread) left out, and the
// crash report's values masked where the boards differ by nature: the simulated board has no
// firmware registers, and its stacks and heap blocks are the host's.
std::vector<std::string> comparable_lines(const std::string& log) {
    static const std::regex tick("^[0-9]+ (\x1b)");
    static const std::regex value("^(\t *[a-z0-9 ]+ ?: ).*$");
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find("[Figures]") != std::string::npos ||
            line.find("[Errno]") != std::string::npos)
            continue;
        line = std::regex_replace(line, tick, "$1");
        line = std::regex_replace(line, value, "$1#");
        lines.push_back(line);
    }
    return lines;
}

// The lines before the first one containing `text`.
std::vector<std::string> lines_before(const std::vector<std::string>& lines, const char* text) {
    std::vector<std::string> head;
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos)
            break;
        head.push_back(line);
    }
    return head;
}

std::vector<std::string> lines_from(const std::vector<std::string>& lines, const char* text) {
    auto head = lines_before(lines, text);
    return std::vector<std::string>(lines.begin() + (long)head.size(), lines.end());
}

// The saved register values of a crash report, r0..r11 then lr.
std::vector<uint32_t> reported_registers(const std::string& log) {
    static const std::regex reg("\t(r[0-9]+|lr) : ([0-9a-f]+)\r");
    std::vector<uint32_t> values;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), reg); it != std::sregex_iterator();
         ++it)
        values.push_back((uint32_t)std::stoul((*it)[2].str(), nullptr, 16));
    return values;
}

// Address and size of a function in the scenario image.
std::pair<uint32_t, uint32_t> image_symbol(const std::string& name) {
    std::string command = std::string(KERNEL_SCENARIO_NM) + " -S " + KERNEL_SCENARIO_IMAGE;
    FILE* nm = popen(command.c_str(), "r");
    std::pair<uint32_t, uint32_t> found = {0, 0};
    char line[512];
    while (nm && fgets(line, sizeof(line), nm)) {
        unsigned address, size;
        char type, symbol[400];
        if (sscanf(line, "%x %x %c %399s", &address, &size, &type, symbol) == 4 && name == symbol)
            found = {address, size};
    }
    if (nm)
        pclose(nm);
    return found;
}

void print_figures(const std::string& log) {
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        auto at = line.find("[Figures] \x1b[0m");
        if (at != std::string::npos)
            std::printf("figure: %s\n", line.substr(at + 14).c_str());
    }
}

class Emulated : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { simulated_ = new std::string(run_simulated()); }
    static void TearDownTestSuite() { delete simulated_; }
    static std::string* simulated_;
};
std::string* Emulated::simulated_ = nullptr;

TEST_F(Emulated, CrashRunLogsWhatTheSimulatedBoardLogs) {
    std::string emulated = run_emulated("crash", kHaltMarker);
    ASSERT_NE(emulated.find(kHaltMarker), std::string::npos) << emulated;
    print_figures(emulated);
    auto expected = comparable_lines(*simulated_);
    ASSERT_GT(expected.size(), 30u) << *simulated_;
    EXPECT_EQ(comparable_lines(emulated), expected) << emulated;
    EXPECT_NE(emulated.find("Floating-point registers kept across switches"), std::string::npos);
    EXPECT_NE(emulated.find("Sleep10 kept its errno: yes"), std::string::npos);
    EXPECT_NE(emulated.find("Sleep30 kept its errno: yes"), std::string::npos);
    EXPECT_NE(emulated.find("[CRASH][Test] kova_check failed"), std::string::npos);
}

TEST_F(Emulated, CrashReportShowsTheCallersRegisters) {
    std::string emulated = run_emulated("crash", kHaltMarker);
    std::vector<uint32_t> values = reported_registers(emulated);
    ASSERT_EQ(values.size(), 13u) << emulated;
    for (uint32_t n = 0; n < 12; n++)
        EXPECT_EQ(values[n], SCENARIO_REGISTER_PATTERN(n)) << "r" << n;
    // lr points just past the call in the function that crashed (a Thumb address).
    auto [address, size] = image_symbol("scenario_board_crash_with_registers");
    ASSERT_NE(size, 0u);
    EXPECT_EQ(values[12] & 1u, 1u);
    EXPECT_GT(values[12] & ~1u, address);
    EXPECT_LE(values[12] & ~1u, address + size);
}

TEST_F(Emulated, StackOverflowIsCaughtByTheStackLimit) {
    std::string emulated = run_emulated("overflow", kHaltMarker);
    ASSERT_NE(emulated.find(kHaltMarker), std::string::npos) << emulated;
    auto lines = comparable_lines(emulated);
    // Up to the overflow the run is the crash run's.
    EXPECT_EQ(
        lines_before(lines, "Overflowing a stack"),
        lines_before(comparable_lines(*simulated_), "Crashing with known registers"));
    std::vector<std::string> expected_report = {
        "\x1b[0;32m[I][Scenario] \x1b[0mOverflowing a stack",
        "",
        "\x1b[0;31mUsage fault",
        " - stack overflow",
        "\x1b[0m",
        "\x1b[0;31m[CRASH][ISR UsageFault] UsageFault",
    };
    auto report = lines_from(lines, "Overflowing a stack");
    ASSERT_GE(report.size(), expected_report.size()) << emulated;
    EXPECT_EQ(std::vector<std::string>(report.begin(), report.begin() + 6), expected_report);
    // A crash in a handler reports no thread stack.
    EXPECT_EQ(emulated.find("stack watermark"), std::string::npos);
    EXPECT_EQ(reported_registers(emulated).size(), 13u);
}

} // namespace
