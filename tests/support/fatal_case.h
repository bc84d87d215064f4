#pragma once
// Tables of misuse that must crash the firmware with a given message: one case a row, each run on
// a fresh board.
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace test {

struct FatalCase {
    const char* name;
    void (*body)();
    const char* message; // what the crash report must name
};

inline void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

// The name of a case in the test's name.
inline std::string fatal_case_name(const testing::TestParamInfo<FatalCase>& info) {
    return info.param.name;
}

// In a body whose misuse needs set-up first: called between the two, so that a crash in the
// set-up does not pass for the one the case is about.
void misuse_follows();

// Whether the crash must come after misuse_follows().
enum class Marked { No, Yes };

// Runs `body` on a fresh board and expects the crash report with `message` (after the mark when
// `marked` says so).
void expect_crash(
    const std::function<void()>& body, const std::string& message, Marked marked = Marked::No);

inline void expect_crash(const FatalCase& c, Marked marked = Marked::No) {
    expect_crash(c.body, c.message, marked);
}

} // namespace test
