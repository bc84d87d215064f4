// How the simulated CPU charges plain firmware computation: in proportion to the work, at the
// next contact with the board (never in between), nothing for firmware code the driver runs
// itself, the busy time leaves the waits out, and an interrupt due in the middle of a long
// computation is taken when its time comes.
#include <gtest/gtest.h>

#include <cstdint>

#include "cpu.h"
#include "machine.h"
#include "support/posted_body.h"
#include "support/work_probe.h"

using namespace sim;

namespace {

using sim_test::now;
using sim_test::run_posted;

volatile uint32_t g_sink;

// The cycles `rounds` rounds of the probe cost, charged at the contact after them.
uint64_t cost_of(uint32_t rounds, MachineOptions options = {}) {
    Machine machine(options);
    machine.boot(sim_test::posted_body_entry);
    uint64_t cost = 0;
    run_posted(
        machine,
        [&] {
            Cpu::current()->consume(0);
            uint64_t start = now();
            g_sink = work_probe_loop(rounds);
            Cpu::current()->consume(0);
            cost = now() - start;
        },
        10);
    return cost;
}

TEST(WorkCharge, ComputationCostsCyclesInProportionToTheWork) {
    const uint64_t base = cost_of(1000);
    // A round is a handful of instructions with a branch: more than a cycle, less than twenty.
    EXPECT_GT(base, 1000u);
    EXPECT_LT(base, 20000u);
    for (uint32_t factor : {2u, 8u, 64u}) {
        const uint64_t cost = cost_of(1000 * factor);
        // The loop's entry and exit are the same at every length.
        EXPECT_NEAR(double(cost), double(base) * factor, 0.01 * base * factor) << factor;
    }
}

TEST(WorkCharge, AMachineThatChargesNoComputationLeavesTheNextOneCharging) {
    MachineOptions free;
    free.charge_computation = false;
    const uint64_t charged = cost_of(1000);
    EXPECT_EQ(cost_of(1000, free), 0u);
    EXPECT_EQ(cost_of(1000), charged);
}

TEST(WorkCharge, TimeMovesOnlyWhereFirmwareMeetsTheBoard) {
    Machine machine;
    machine.boot(sim_test::posted_body_entry);
    uint64_t before = 0, between = 0, after = 0;
    run_posted(
        machine,
        [&] {
            Cpu::current()->consume(0);
            before = now();
            g_sink = work_probe_loop(1000);
            between = now();
            Cpu::current()->consume(0);
            after = now();
        },
        10);
    EXPECT_EQ(between, before);
    EXPECT_GT(after, before);
}

TEST(WorkCharge, FirmwareTheDriverRunsItselfCostsTheMachineNothing) {
    uint64_t ends[2] = {};
    for (int driver_works = 0; driver_works < 2; driver_works++) {
        Machine machine;
        machine.boot(sim_test::posted_body_entry);
        run_posted(
            machine, [] { g_sink = work_probe_loop(100); }, 10);
        if (driver_works)
            g_sink = work_probe_loop(100000);
        run_posted(
            machine,
            [&] {
                g_sink = work_probe_loop(100);
                Cpu::current()->consume(0);
                ends[driver_works] = now();
            },
            10);
    }
    EXPECT_EQ(ends[1], ends[0]);
}

TEST(WorkCharge, BusyTimeLeavesTheWaitsOut) {
    Machine machine;
    machine.boot(sim_test::posted_body_entry);
    uint64_t worked = 0, waited_from = 0, waited_to = 0;
    run_posted(
        machine,
        [&] {
            Cpu* cpu = Cpu::current();
            uint64_t start = now();
            g_sink = work_probe_loop(10000);
            cpu->consume(0);
            worked = now() - start;
            bool woken = false;
            // An exception made pending wakes the CPU (the kernel's switch, here with no hook).
            Machine::current()->schedule(kCyclesPerTick, [&woken, cpu] {
                woken = true;
                cpu->set_pending(14);
            });
            waited_from = now();
            while (!woken)
                cpu->wfi();
            waited_to = now();
        },
        10);
    EXPECT_GE(waited_to - waited_from, kCyclesPerTick);
    const uint64_t idle = machine.cycles() - machine.busy_cycles();
    EXPECT_EQ(idle, waited_to - waited_from);
    EXPECT_GE(machine.busy_cycles(), worked);
}

// An idle CPU asks the kernel whether a time-out lies ahead; the kernel's answer is firmware
// code, run on the board's behalf and not as the firmware's work: it costs no time and does not
// reach the next event, which would run it (and pend its interrupt) in the middle of the
// question, so that the answer is stale by the time it is used.
TEST(WorkCharge, TheKernelsAnswerToAnIdleCpuCostsNothing) {
    Machine machine;
    machine.boot(sim_test::posted_body_entry);
    bool event_ran = false, in_hook = false, ran_in_hook = false;
    uint64_t due = 0, woke_at = 0;
    run_posted(
        machine,
        [&] {
            Cpu* cpu = Cpu::current();
            // Far more work than there is time to the event.
            cpu->set_timeouts_hook([&] {
                in_hook = true;
                g_sink = work_probe_loop(100000);
                in_hook = false;
                return !event_ran;
            });
            due = now() + 1000;
            // Background, as the kernel's tick is: only the time-outs keep the CPU waiting.
            cpu->schedule_at(
                due,
                [&, cpu] {
                    event_ran = true;
                    ran_in_hook = in_hook;
                    cpu->set_pending(14);
                },
                true);
            cpu->consume(0);
            while (!event_ran)
                cpu->wfi();
            woke_at = now();
            cpu->set_timeouts_hook(nullptr);
        },
        10);
    EXPECT_TRUE(event_ran);
    EXPECT_FALSE(ran_in_hook);
    EXPECT_EQ(woke_at, due);
}

uint64_t g_handled_at = 0;

void test_irq_handler() {
    g_handled_at = now();
}

TEST(WorkCharge, AnInterruptDueDuringPlainCodeIsTakenWhenItsTimeComes) {
    static constexpr uint32_t kIrq = 40;
    static void (*vectors[16 + 64])() = {};
    vectors[16 + kIrq] = test_irq_handler;
    for (uint64_t due : {5000u, 50000u}) {
        Machine machine;
        machine.set_vector_table(vectors);
        machine.boot(sim_test::posted_body_entry);
        g_handled_at = 0;
        uint64_t start = 0, end = 0;
        run_posted(
            machine,
            [&] {
                Cpu* cpu = Cpu::current();
                cpu->set_enabled(16 + kIrq, true);
                cpu->consume(0);
                start = now();
                Machine::current()->schedule(
                    due, [] { Machine::current()->irq_set_pending(kIrq); });
                g_sink = work_probe_loop(200000); // far longer than `due`
                cpu->consume(0);
                end = now();
            },
            100);
        ASSERT_GT(end - start, 4 * due);
        // Within a few blocks of its time, not at the end of the loop.
        EXPECT_GE(g_handled_at, start + due) << due;
        EXPECT_LT(g_handled_at, start + due + 100) << due;
    }
}

} // namespace
