// The kernel's scheduling rules on the simulated CPU, observed as a trace with tick stamps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus.h"
#include "cpu.h"
#include "kernel_board.h"
#include "reg_port.h"
#include "rtos_sim_accounting.h"

using kernel_test::boot;
using kernel_test::spawn;

namespace {

std::vector<std::string> trace;

// Firmware polling a register: costs cycles and lets interrupts in.
void poll() {
    kova_sim_bus_read(0xE0001004, 4);
}

void note(const std::string& what) {
    trace.push_back(std::to_string(rtos_tick_get()) + " " + what);
}

// Enables the test interrupt at a level (0 most urgent .. 15) through the NVIC registers.
void enable_test_irq(uint32_t level) {
    sim::Bus& bus = sim::Machine::current()->bus();
    bus.write(0xE000E400 + kernel_test::kTestIrq, 1, level << 4);
    bus.write(0xE000E100, 4, 1u << kernel_test::kTestIrq);
}

class Kernel : public ::testing::Test {
  protected:
    void SetUp() override { trace.clear(); }
    sim::Machine machine;
};

TEST_F(Kernel, QueuePingPongAlternatesInOrder) {
    static RtosStaticQueue ping_cb, pong_cb;
    static uint8_t ping_store[4 * 4], pong_store[4 * 4];
    boot(machine, [] {
        RtosQueue* ping = rtos_queue_create_static(4, 4, ping_store, &ping_cb);
        RtosQueue* pong = rtos_queue_create_static(4, 4, pong_store, &pong_cb);
        spawn("A", 10, [=] {
            for (uint32_t i = 0; i < 3; i++) {
                rtos_queue_send(ping, &i, RTOS_WAIT_FOREVER);
                uint32_t back = 0;
                rtos_queue_receive(pong, &back, RTOS_WAIT_FOREVER);
                note("A got " + std::to_string(back));
            }
        });
        spawn("B", 10, [=] {
            for (;;) {
                uint32_t v = 0;
                rtos_queue_receive(ping, &v, RTOS_WAIT_FOREVER);
                note("B got " + std::to_string(v));
                v += 100;
                rtos_queue_send(pong, &v, RTOS_WAIT_FOREVER);
            }
        });
    });
    EXPECT_EQ(machine.run_for(1000), sim::RunResult::Idle);
    std::vector<std::string> expected = {
        "0 B got 0", "0 A got 100", "0 B got 1", "0 A got 101", "0 B got 2", "0 A got 102"};
    EXPECT_EQ(trace, expected);
}

TEST_F(Kernel, DelaysWakeOnExactTicksWithoutWallTime) {
    boot(machine, [] {
        spawn("Long", 5, [] {
            rtos_task_delay(30000);
            note("long");
        });
        spawn("Short", 6, [] {
            rtos_task_delay(10);
            note("short");
            rtos_task_delay(1);
            note("short again");
        });
    });
    EXPECT_EQ(machine.run_for(60000), sim::RunResult::Idle);
    std::vector<std::string> expected = {"10 short", "11 short again", "30000 long"};
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(machine.elapsed_ms(), 30000u);
}

TEST_F(Kernel, MoreUrgentTaskPreemptsAtOnce) {
    static RtosStaticQueue sem_cb;
    boot(machine, [] {
        RtosQueue* sem = rtos_semaphore_create_binary_static(&sem_cb);
        spawn("High", 20, [=] {
            rtos_semaphore_take(sem, RTOS_WAIT_FOREVER);
            note("high woke");
        });
        spawn("Low", 3, [=] {
            note("low gives");
            rtos_semaphore_give(sem);
            note("low continues");
        });
    });
    machine.run_for(100);
    std::vector<std::string> expected = {"0 low gives", "0 high woke", "0 low continues"};
    EXPECT_EQ(trace, expected);
}

TEST_F(Kernel, InterruptWakesTaskAndSwitchesOnReturn) {
    static RtosStaticQueue sem_cb;
    static RtosQueue* sem;
    boot(machine, [] {
        sem = rtos_semaphore_create_binary_static(&sem_cb);
        kernel_test::irq_handler = [] {
            bool yield = false;
            note("isr ipsr " + std::to_string(sim::Cpu::current()->ipsr()));
            rtos_semaphore_give_from_isr(sem, &yield);
            rtos_yield_from_isr(yield);
        };
        spawn("Waiter", 10, [] {
            enable_test_irq(6);
            rtos_semaphore_take(sem, RTOS_WAIT_FOREVER);
            note("waiter woke");
        });
    });
    // Halfway into tick 25: the ticks' phase moves with the work done before the scheduler starts.
    machine.schedule(25 * sim::kCyclesPerTick + sim::kCyclesPerTick / 2, [this] {
        machine.irq_set_pending(kernel_test::kTestIrq);
    });
    EXPECT_EQ(machine.run_for(100), sim::RunResult::Idle);
    std::vector<std::string> expected = {"25 isr ipsr 21", "25 waiter woke"};
    EXPECT_EQ(trace, expected);
}

// Ticks stepped after a masked stretch count as if the tick had come: a task whose delay ended
// meanwhile runs as the mask goes, one whose delay has not ended keeps its own wake tick; with
// the scheduler suspended the steps wait for its resumption.
TEST_F(Kernel, SteppedTicksWakeTheTasksWhoseTimeCame) {
    boot(machine, [] {
        spawn("Three", 10, [] {
            rtos_task_delay(3);
            note("three");
        });
        spawn("Eight", 10, [] {
            rtos_task_delay(8);
            note("eight");
        });
        spawn("Stepper", 5, [] {
            rtos_critical_enter();
            rtos_tick_step(5);
            note("stepped");
            rtos_critical_exit();
            note("unmasked");
            rtos_scheduler_suspend_all();
            rtos_critical_enter();
            rtos_tick_step(10);
            rtos_critical_exit();
            note("suspended");
            rtos_scheduler_resume_all();
            note("resumed");
        });
    });
    EXPECT_EQ(machine.run_for(100), sim::RunResult::Idle);
    std::vector<std::string> expected = {
        "5 stepped", "5 three", "5 unmasked", "5 suspended", "15 eight", "15 resumed"};
    EXPECT_EQ(trace, expected);
}

TEST_F(Kernel, CriticalSectionDefersMaskedInterruptsOnly) {
    boot(machine, [] {
        kernel_test::irq_handler = [] { note("isr"); };
        spawn("T", 10, [] {
            struct Case {
                uint32_t level;
                const char* label;
            };
            // Levels 0..4 are never masked by a critical section; 5..15 are.
            for (Case c : {Case{4, "urgent"}, Case{5, "masked"}}) {
                enable_test_irq(c.level);
                rtos_critical_enter();
                sim::Machine::current()->irq_set_pending(kernel_test::kTestIrq);
                poll();
                note(std::string("inside ") + c.label);
                rtos_critical_exit();
                note(std::string("after ") + c.label);
            }
        });
    });
    machine.run_for(10);
    std::vector<std::string> expected = {
        "0 isr", "0 inside urgent", "0 after urgent", "0 inside masked", "0 isr", "0 after masked"};
    EXPECT_EQ(trace, expected);
}

TEST_F(Kernel, MutexLendsPriorityToHolder) {
    static RtosStaticQueue mutex_cb;
    boot(machine, [] {
        RtosQueue* mutex = rtos_mutex_create_static(&mutex_cb);
        spawn("Low", 5, [=] {
            rtos_semaphore_take(mutex, RTOS_WAIT_FOREVER);
            while (rtos_tick_get() < 5) // busy while High and Medium arrive
                poll();
            note("low holds at prio " + std::to_string(rtos_task_get_priority(nullptr)));
            rtos_semaphore_give(mutex);
            note("low released at prio " + std::to_string(rtos_task_get_priority(nullptr)));
        });
        spawn("High", 20, [=] {
            rtos_task_delay(1);
            rtos_semaphore_take(mutex, RTOS_WAIT_FOREVER);
            note("high has mutex");
            rtos_semaphore_give(mutex);
        });
        spawn("Medium", 10, [=] {
            rtos_task_delay(2);
            note("medium runs");
        });
    });
    machine.run_for(100);
    // Without inheritance Medium would have run at tick 2, while Low held the mutex; once Low
    // gives it back it drops to its own priority and Medium goes first.
    std::vector<std::string> expected = {
        "5 low holds at prio 20", "5 high has mutex", "5 medium runs", "5 low released at prio 5"};
    EXPECT_EQ(trace, expected);
}

TEST_F(Kernel, RecursiveMutexNeedsAsManyGives) {
    static RtosStaticQueue mutex_cb;
    boot(machine, [] {
        RtosQueue* mutex = rtos_mutex_create_recursive_static(&mutex_cb);
        spawn("Owner", 10, [=] {
            EXPECT_TRUE(rtos_mutex_take_recursive(mutex, 0));
            EXPECT_TRUE(rtos_mutex_take_recursive(mutex, 0));
            EXPECT_TRUE(rtos_mutex_give_recursive(mutex));
            EXPECT_EQ(rtos_mutex_get_holder(mutex), rtos_task_get_current());
            EXPECT_TRUE(rtos_mutex_give_recursive(mutex));
            EXPECT_EQ(rtos_mutex_get_holder(mutex), nullptr);
            EXPECT_FALSE(rtos_mutex_give_recursive(mutex));
            note("done");
        });
    });
    machine.run_for(10);
    EXPECT_EQ(trace, std::vector<std::string>{"0 done"});
}

TEST_F(Kernel, MutexesWorkBeforeTheSchedulerStarts) {
    static RtosStaticQueue plain_cb, recursive_cb;
    boot(machine, [] {
        RtosQueue* plain = rtos_mutex_create_static(&plain_cb);
        RtosQueue* recursive = rtos_mutex_create_recursive_static(&recursive_cb);
        // main() has no task: it still holds what it takes, and gives it back.
        EXPECT_TRUE(rtos_semaphore_take(plain, 0));
        EXPECT_FALSE(rtos_semaphore_take(plain, 0));
        EXPECT_TRUE(rtos_semaphore_give(plain));
        EXPECT_TRUE(rtos_mutex_take_recursive(recursive, 0));
        EXPECT_TRUE(rtos_mutex_take_recursive(recursive, 0));
        EXPECT_TRUE(rtos_mutex_give_recursive(recursive));
        EXPECT_TRUE(rtos_mutex_give_recursive(recursive));
        EXPECT_FALSE(rtos_mutex_give_recursive(recursive));
        spawn("T", 10, [=] {
            EXPECT_TRUE(rtos_semaphore_take(plain, 0));
            EXPECT_TRUE(rtos_mutex_take_recursive(recursive, 0));
            note("task holds both");
        });
    });
    machine.run_for(10);
    EXPECT_EQ(trace, std::vector<std::string>{"0 task holds both"});
}

TEST_F(Kernel, QueueTimeoutsCountTicks) {
    static RtosStaticQueue q_cb;
    static uint8_t store[4];
    boot(machine, [] {
        RtosQueue* q = rtos_queue_create_static(1, 4, store, &q_cb);
        spawn("T", 10, [=] {
            uint32_t v = 7;
            EXPECT_FALSE(rtos_queue_receive(q, &v, 0));
            note("empty now");
            EXPECT_FALSE(rtos_queue_receive(q, &v, 10));
            note("empty after wait");
            EXPECT_TRUE(rtos_queue_send(q, &v, 0));
            EXPECT_FALSE(rtos_queue_send(q, &v, 3));
            note("full after wait");
        });
    });
    machine.run_for(100);
    std::vector<std::string> expected = {
        "0 empty now", "10 empty after wait", "13 full after wait"};
    EXPECT_EQ(trace, expected);
}

TEST_F(Kernel, EqualPrioritiesShareTheCpuByTicks) {
    boot(machine, [] {
        for (const char* name : {"X", "Y"}) {
            spawn(name, 10, [name] {
                // Busy for 2.5 ticks of CPU time, polling the cycle counter as a delay loop would.
                uint64_t spent = 0;
                while (spent < 400000) {
                    poll();
                    spent += sim::kBusAccessCycles;
                }
                note(std::string(name) + " done");
            });
        }
    });
    machine.run_for(100);
    // X runs ticks 0-1, Y 1-2, X 2-3, Y 3-4, X finishes mid tick 4, Y mid tick 5.
    std::vector<std::string> expected = {"4 X done", "5 Y done"};
    EXPECT_EQ(trace, expected);
}

TEST_F(Kernel, SoftwareTimersRunOnTimerTask) {
    static RtosStaticTimer once_cb, periodic_cb;
    boot(machine, [] {
        RtosTimer* once = rtos_timer_create_static(
            "once", 50, false, nullptr, [](RtosTimer*) { note("once"); }, &once_cb);
        RtosTimer* periodic = rtos_timer_create_static(
            "periodic",
            30,
            true,
            nullptr,
            [](RtosTimer* t) {
                note(std::string("periodic in ") + rtos_task_get_name(nullptr));
                if (rtos_tick_get() >= 90)
                    rtos_timer_stop(t, 0);
            },
            &periodic_cb);
        spawn("Starter", 10, [=] {
            rtos_timer_start(once, RTOS_WAIT_FOREVER);
            rtos_timer_start(periodic, RTOS_WAIT_FOREVER);
            rtos_task_delay(20);
            rtos_timer_change_period(once, 100, RTOS_WAIT_FOREVER); // restarted at 20: fires at 120
        });
    });
    EXPECT_EQ(machine.run_for(1000), sim::RunResult::Idle);
    std::vector<std::string> expected = {
        "30 periodic in TimersSrv",
        "60 periodic in TimersSrv",
        "90 periodic in TimersSrv",
        "120 once"};
    EXPECT_EQ(trace, expected);
}

TEST_F(Kernel, EventGroupWaitAllAnyAndFromInterrupt) {
    static RtosStaticEventGroup group_cb;
    static RtosEventGroup* group;
    boot(machine, [] {
        group = rtos_event_group_create_static(&group_cb);
        kernel_test::irq_handler = [] {
            bool yield = false;
            rtos_event_group_set_bits_from_isr(group, 0x2, &yield);
            rtos_yield_from_isr(yield);
        };
        spawn("Waiter", 10, [] {
            rtos_event_group_set_bits(group, 0x1);
            uint32_t any = rtos_event_group_wait_bits(group, 0x3, false, false, 0);
            note("any " + std::to_string(any));
            uint32_t timed = rtos_event_group_wait_bits(group, 0x3, true, true, 5);
            note("all timed out " + std::to_string(timed));
            enable_test_irq(6);
            sim::Machine* m = sim::Machine::current();
            m->schedule(
                3 * sim::kCyclesPerTick, [m] { m->irq_set_pending(kernel_test::kTestIrq); });
            uint32_t all = rtos_event_group_wait_bits(group, 0x3, true, true, 100);
            note(
                "all " + std::to_string(all) + " left " +
                std::to_string(rtos_event_group_get_bits(group)));
        });
    });
    machine.run_for(1000);
    std::vector<std::string> expected = {"0 any 1", "5 all timed out 1", "8 all 3 left 0"};
    EXPECT_EQ(trace, expected);
}

TEST_F(Kernel, StreamBufferWakesReaderAtTriggerLevel) {
    static RtosStaticStreamBuffer sb_cb;
    static uint8_t store[513];
    boot(machine, [] {
        RtosStreamBuffer* sb = rtos_stream_buffer_create_static(sizeof(store), 4, store, &sb_cb);
        spawn("Reader", 20, [=] {
            uint8_t buf[16];
            size_t n = rtos_stream_buffer_receive(sb, buf, sizeof(buf), RTOS_WAIT_FOREVER);
            note("read " + std::to_string(n));
        });
        spawn("Writer", 10, [=] {
            static uint8_t data[600];
            for (size_t i = 0; i < 3; i++) {
                rtos_stream_buffer_send(sb, data, 1, 0);
                rtos_task_delay(1);
            }
            note("three sent");
            rtos_stream_buffer_send(sb, data, 1, 0); // fourth byte reaches the trigger level
            note("fourth sent");
            EXPECT_EQ(rtos_stream_buffer_send(sb, data, sizeof(data), 0), 512u);
        });
    });
    machine.run_for(100);
    std::vector<std::string> expected = {"3 three sent", "3 read 4", "3 fourth sent"};
    EXPECT_EQ(trace, expected);
}

TEST_F(Kernel, NotificationsSetBitsAndWaitWithClearMask) {
    static RtosTask* waiter;
    boot(machine, [] {
        waiter = spawn("Waiter", 10, [] {
            uint32_t value = 0;
            EXPECT_FALSE(rtos_task_notify_wait(1, 0, 0, &value, 0));
            EXPECT_TRUE(rtos_task_notify_wait(1, 0, 0x1, &value, 50));
            note("got " + std::to_string(value));
            EXPECT_TRUE(rtos_task_notify_wait(1, 0, 0, &value, 10)); // the NoAction notification
            note("left " + std::to_string(value));
        });
        spawn("Notifier", 5, [] {
            rtos_task_delay(7);
            rtos_task_notify(waiter, 1, 0x5, RtosNotifyActionSetBits, nullptr);
            rtos_task_notify(waiter, 1, 0, RtosNotifyActionNoAction, nullptr);
        });
    });
    machine.run_for(100);
    std::vector<std::string> expected = {"7 got 5", "7 left 4"};
    EXPECT_EQ(trace, expected);
}

TEST(KernelRun, SameProgramGivesSameRun) {
    auto run_once = [] {
        sim::Machine m;
        trace.clear();
        static RtosStaticQueue q_cb;
        static uint8_t store[8 * 4];
        boot(m, [] {
            RtosQueue* q = rtos_queue_create_static(8, 4, store, &q_cb);
            for (uint32_t t = 0; t < 4; t++) {
                spawn("P", 8 + t, [=] {
                    for (uint32_t i = 0; i < 20; i++) {
                        uint32_t v = t * 100 + i;
                        rtos_queue_send(q, &v, RTOS_WAIT_FOREVER);
                        rtos_task_delay(1 + (i * 7 + t) % 5);
                    }
                });
            }
            spawn("C", 9, [=] {
                for (;;) {
                    uint32_t v;
                    rtos_queue_receive(q, &v, RTOS_WAIT_FOREVER);
                    note(
                        std::to_string(v) + " at " +
                        std::to_string(sim::Machine::current()->cycles()));
                }
            });
        });
        m.run_for(10000);
        return trace;
    };
    std::vector<std::string> first = run_once();
    EXPECT_EQ(first.size(), 80u);
    EXPECT_EQ(first, run_once());
}

TEST_F(Kernel, DeletedTaskNeverRunsAgain) {
    static RtosTask* victim;
    boot(machine, [] {
        victim = spawn("Victim", 5, [] {
            for (;;) {
                note("victim");
                rtos_task_delay(10);
            }
        });
        spawn("Killer", 6, [] {
            rtos_task_delay(15);
            rtos_task_delete(victim);
            note("deleted");
        });
    });
    EXPECT_EQ(machine.run_for(1000), sim::RunResult::Idle);
    std::vector<std::string> expected = {"0 victim", "10 victim", "15 deleted"};
    EXPECT_EQ(trace, expected);
}

TEST_F(Kernel, BlockingInCriticalSectionIsAKernelAssert) {
    boot(machine, [] {
        spawn("T", 10, [] {
            rtos_critical_enter();
            rtos_critical_enter();
            rtos_task_delay(1);
        });
    });
    EXPECT_EQ(machine.run_for(10), sim::RunResult::Halted);
    EXPECT_NE(kernel_test::assert_message.find("scheduler.cpp"), std::string::npos);
}

} // namespace

namespace {

uint64_t cycles_of(const std::vector<RtosSimTaskCycles>& tasks, const std::string& name) {
    uint64_t cycles = 0;
    int lines = 0;
    for (const RtosSimTaskCycles& t : tasks) {
        if (t.name == name) {
            cycles += t.cycles;
            lines++;
        }
    }
    EXPECT_EQ(lines, 1) << name;
    return cycles;
}

// A delay loop polling the cycle counter for `cycles`.
void busy(uint64_t cycles) {
    for (uint64_t spent = 0; spent < cycles; spent += sim::kBusAccessCycles)
        poll();
}

} // namespace

TEST_F(Kernel, TaskCyclesChargeEachCycleToTheTaskHoldingTheCpu) {
    static uint64_t first_cycle;
    boot(machine, [] {
        spawn("Busy", 10, [] {
            first_cycle = sim::Machine::current()->cycles();
            busy(800000);
            rtos_task_delay(5);
            busy(160000);
        });
        spawn("Light", 9, [] {
            for (int i = 0; i < 10; i++)
                rtos_task_delay(1);
        });
    });
    EXPECT_EQ(machine.run_for(100), sim::RunResult::Idle);
    std::vector<RtosSimTaskCycles> tasks = rtos_sim_task_cycles();
    uint64_t total = 0;
    for (const RtosSimTaskCycles& t : tasks)
        total += t.cycles;
    // Every cycle from the first task switch on is on one line, none twice.
    EXPECT_LE(total, machine.cycles());
    EXPECT_GE(total, machine.cycles() - first_cycle);
    // Busy's loops and its kernel calls; Light only its ten delays; the idle task most of the
    // rest (the timer task only starts).
    uint64_t busy_cycles = cycles_of(tasks, "Busy");
    EXPECT_GE(busy_cycles, 960000u);
    EXPECT_LT(busy_cycles, 960000u + 5000u);
    uint64_t light_cycles = cycles_of(tasks, "Light");
    EXPECT_GT(light_cycles, 0u);
    EXPECT_LT(light_cycles, 10000u);
    EXPECT_GT(cycles_of(tasks, "(-_-)"), 0u);
    cycles_of(tasks, "TimersSrv");
    EXPECT_EQ(tasks.size(), 4u) << "only this machine's tasks";
}
