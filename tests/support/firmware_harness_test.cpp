// A halt of the firmware fails the test it happens in unless the test declared that kind of halt,
// whichever way the test ran the board.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <hal/power/kova_hal_power.h>
#include <kova/core/check.h>
#include <kova/core/thread.h>

#include "firmware_harness.h"

namespace {

enum class Ending { Returns, Crashes, Resets };

enum class Drive { Run, RunMore, MachineItself };

struct HarnessCase {
    const char* name;
    Ending ending;
    std::optional<test::Halt> expected;
    Drive drive;
    const char* failure; // the failure's text, or nullptr when the test must pass
};

void PrintTo(const HarnessCase& c, std::ostream* os) {
    *os << c.name;
}

void end_as(Ending ending) {
    if (ending == Ending::Crashes)
        kova_crash("on purpose");
    if (ending == Ending::Resets)
        kova_hal_power_reset();
}

// The failures a board's runs and its end report, with the run's own result.
std::vector<std::string> failures_of(const HarnessCase& c) {
    testing::TestPartResultArray results;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        test::Board board;
        if (c.expected)
            board.expect_halt(*c.expected);
        Ending ending = c.ending;
        if (c.drive == Drive::Run) {
            board.run([ending] { end_as(ending); }, 1000);
        } else {
            // The body waits until the first run has returned, then ends on a later one.
            static bool go;
            go = false;
            board.run(
                [ending] {
                    while (!go)
                        kova_delay_tick(1);
                    end_as(ending);
                },
                10);
            go = true;
            if (c.drive == Drive::RunMore)
                board.run_more(1000);
            else
                board.machine().run_for(1000);
        }
    }
    std::vector<std::string> texts;
    for (int i = 0; i < results.size(); i++)
        texts.push_back(results.GetTestPartResult(i).message());
    return texts;
}

class HarnessHalt : public testing::TestWithParam<HarnessCase> {};

TEST_P(HarnessHalt, FailsTheTestUnlessExpected) {
    const HarnessCase& c = GetParam();
    std::vector<std::string> failures = failures_of(c);
    if (!c.failure) {
        EXPECT_TRUE(failures.empty()) << failures.front();
        return;
    }
    // Reported once, with the report that says why.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(c.failure), std::string::npos) << failures[0];
    if (c.ending == Ending::Crashes) {
        EXPECT_NE(failures[0].find("[CRASH][Test] on purpose"), std::string::npos) << failures[0];
    }
}

using test::Halt;
constexpr const char* kCrashed = "the firmware crashed";
constexpr const char* kStopped = "the firmware stopped the system";

INSTANTIATE_TEST_SUITE_P(
    Cases,
    HarnessHalt,
    testing::Values(
        HarnessCase{"BodyReturns", Ending::Returns, std::nullopt, Drive::Run, nullptr},
        HarnessCase{"CrashUnexpected", Ending::Crashes, std::nullopt, Drive::Run, kCrashed},
        HarnessCase{"CrashExpected", Ending::Crashes, Halt::Crash, Drive::Run, nullptr},
        HarnessCase{"CrashWhenAStopIsExpected", Ending::Crashes, Halt::Stop, Drive::Run, kCrashed},
        HarnessCase{"ResetUnexpected", Ending::Resets, std::nullopt, Drive::Run, kStopped},
        HarnessCase{"ResetExpected", Ending::Resets, Halt::Stop, Drive::Run, nullptr},
        HarnessCase{"ResetWhenACrashIsExpected", Ending::Resets, Halt::Crash, Drive::Run, kStopped},
        HarnessCase{"CrashInRunMore", Ending::Crashes, std::nullopt, Drive::RunMore, kCrashed},
        HarnessCase{"ResetInRunMore", Ending::Resets, std::nullopt, Drive::RunMore, kStopped},
        HarnessCase{
            "CrashOnAMachineDrivenDirectly",
            Ending::Crashes,
            std::nullopt,
            Drive::MachineItself,
            kCrashed}),
    [](const testing::TestParamInfo<HarnessCase>& info) { return std::string(info.param.name); });

} // namespace
