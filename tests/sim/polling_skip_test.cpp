// The polling skip on its own: a loop that polls a register and a time limit sees the register
// change, or the limit run out, at the very cycle it would have without the skip, whether or not
// the register's model declared it steady; a steady one is skipped after fewer rounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "bus.h"
#include "cortex_port.h"
#include "cpu.h"
#include "machine.h"
#include "reg.h"
#include "support/posted_body.h"

using namespace sim;

namespace {

using sim_test::now;
using sim_test::run_posted;

constexpr uintptr_t kProbeAddress = 0x40100000; // nothing of the board lives here

// A status register that reads 1 once an event raised it.
struct Probe {
    bool steady = false; // its model says it changes only at an event
    bool ready = false;
    uint32_t reads = 0;
};

struct SkipCase {
    const char* name;
    bool steady;
    bool limited; // a time limit runs out instead of the register changing
};

struct Outcome {
    uint64_t start = 0;
    uint64_t end = 0; // the cycle of the read that ended the loop
    uint32_t reads = 0;
};

constexpr uint64_t kRaisedAfter = 10001; // not a whole number of rounds
constexpr uint64_t kLimitAfter = 20003;

Outcome poll_until_change(const SkipCase& c) {
    Machine machine;
    auto probe = std::make_shared<Probe>();
    probe->steady = c.steady;
    machine.bus().attach(
        kProbeAddress,
        0x400,
        BusDevice{
            [probe](uint32_t, uint32_t) -> uint32_t {
                probe->reads++;
                if (probe->steady)
                    Cpu::current()->poll_steady_until_event();
                return probe->ready ? 1 : 0;
            },
            [](uint32_t, uint32_t, uint32_t) {}});
    machine.boot(sim_test::posted_body_entry);
    Outcome out;
    EXPECT_EQ(
        run_posted(
            machine,
            [&] {
                KovaReg32& status = *reinterpret_cast<KovaReg32*>(kProbeAddress);
                out.start = now();
                const uint64_t limit = out.start + kLimitAfter;
                if (!c.limited)
                    Machine::current()->schedule(kRaisedAfter, [probe] { probe->ready = true; });
                while (!status) {
                    uint64_t t = now();
                    if (c.limited && t >= limit)
                        break;
                    cortex_deadline_polled(c.limited ? limit - t : UINT64_MAX);
                }
                out.end = now();
            },
            100),
        RunResult::Condition);
    out.reads = probe->reads;
    return out;
}

// Each round is one register read: the first read at or after `after` cycles from the start.
uint64_t first_read_at_or_after(uint64_t start, uint64_t after) {
    return start + (after + kBusAccessCycles - 1) / kBusAccessCycles * kBusAccessCycles;
}

class PollingSkip : public testing::TestWithParam<SkipCase> {};

TEST_P(PollingSkip, EndsAtTheCycleOfTheFullLoop) {
    const SkipCase& c = GetParam();
    Outcome out = poll_until_change(c);
    EXPECT_EQ(out.end, first_read_at_or_after(out.start, c.limited ? kLimitAfter : kRaisedAfter));
    // Thousands of rounds long; nearly all of them skipped.
    EXPECT_LT(out.reads, 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Loops,
    PollingSkip,
    testing::Values(
        SkipCase{"Raised", false, false},
        SkipCase{"RaisedSteady", true, false},
        SkipCase{"LimitRunsOut", false, true},
        SkipCase{"LimitRunsOutSteady", true, true}),
    [](const testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

TEST(PollingSkip, ASteadyRegisterNeedsOneRepeatedRoundFewer) {
    Outcome plain = poll_until_change(SkipCase{"plain", false, false});
    Outcome steady = poll_until_change(SkipCase{"steady", true, false});
    EXPECT_EQ(steady.end - steady.start, plain.end - plain.start);
    EXPECT_EQ(steady.reads + 1, plain.reads);
}

} // namespace
