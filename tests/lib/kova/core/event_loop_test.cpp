// Event loops: serving order, level, edge and once rules, callbacks that unsubscribe, stopping
// from interrupts and threads, running again, custom events, pending callbacks, the signal hook
// and freeing. Everything is observed as a trace stamped with the tick it happened at.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <kova/core/event_loop.h>
#include <kova/core/event_loop_timer.h>
#include <kova/core/log.h>
#include <kova/core/memmgr.h>
#include <kova/core/thread.h>

#include "machine.h"
#include "board_interrupt.h"

namespace {

std::vector<std::string> trace;

void note(const std::string& what) {
    trace.push_back(std::to_string(kova_get_tick()) + " " + what);
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

// A thread running `body`, started at once.
KovaThread* spawn(const char* name, KovaThreadPriority priority, std::function<void()> body) {
    auto* fn = new std::function<void()>(std::move(body));
    KovaThread* thread = kova_thread_alloc_ex(
        name,
        2048,
        [](void* context) -> int32_t {
            auto* fn = static_cast<std::function<void()>*>(context);
            (*fn)();
            delete fn;
            return 0;
        },
        fn);
    kova_thread_set_priority(thread, priority);
    kova_thread_start(thread);
    return thread;
}

// Raises a device interrupt a little after the start of `tick`.
void raise_at(uint32_t tick, uint32_t irqn) {
    sim::Machine* machine = sim::Machine::current();
    // Halfway into the tick: the ticks' phase moves with the work done before the scheduler
    // starts.
    uint64_t at = tick * sim::kCyclesPerTick + sim::kCyclesPerTick / 2;
    machine->schedule(at - machine->cycles(), [machine, irqn] { machine->irq_set_pending(irqn); });
}

void stop_loop(void* context) {
    kova_event_loop_stop(static_cast<KovaEventLoop*>(context));
}

// A one-shot timer that stops the loop `ticks` after the loop applies it.
KovaEventLoopTimer* stop_after(KovaEventLoop* loop, uint32_t ticks) {
    KovaEventLoopTimer* timer =
        kova_event_loop_timer_alloc(loop, stop_loop, KovaEventLoopTimerTypeOnce, loop);
    kova_event_loop_timer_start(timer, ticks);
    return timer;
}

void put(KovaMessageQueue* queue, uint32_t value) {
    EXPECT_EQ(kova_message_queue_put(queue, &value, 0), KovaStatusOk);
}

KovaMessageQueue* queue_holding(std::initializer_list<uint32_t> values) {
    KovaMessageQueue* queue = kova_message_queue_alloc(4, sizeof(uint32_t));
    for (uint32_t value : values)
        put(queue, value);
    return queue;
}

// Takes one message and notes it under the name given as context.
void take_one(void* object, void* context) {
    uint32_t value = 0;
    kova_message_queue_get(static_cast<KovaMessageQueue*>(object), &value, 0);
    note(std::string(static_cast<const char*>(context)) + " " + std::to_string(value));
}

class EventLoop : public testing::Test {
  protected:
    void SetUp() override { trace.clear(); }

    void run(std::function<void()> body) {
        ASSERT_EQ(board.run(std::move(body)), sim::RunResult::Condition) << board.log();
    }

    test::Board board;
};

TEST_F(EventLoop, ReadyLevelSubscriptionsTakeTurnsInSignalOrderThenRest) {
    run([] {
        KovaEventLoop* loop = kova_event_loop_alloc();
        KovaMessageQueue* a = queue_holding({1, 2, 3});
        KovaMessageQueue* b = queue_holding({1, 2});
        kova_event_loop_subscribe_message_queue(
            loop, a, KovaEventLoopEventIn, take_one, (void*)"A");
        kova_event_loop_subscribe_message_queue(
            loop, b, KovaEventLoopEventIn, take_one, (void*)"B");
        KovaEventLoopTimer* stop = stop_after(loop, 5);
        kova_event_loop_run(loop);
        note("returned");
        kova_event_loop_unsubscribe(loop, a);
        kova_event_loop_unsubscribe(loop, b);
        kova_event_loop_timer_free(stop);
        kova_event_loop_free(loop);
    });
    std::vector<std::string> expected = {"0 A 1", "0 B 1", "0 A 2", "0 B 2", "0 A 3", "5 returned"};
    EXPECT_EQ(trace, expected);
}

struct Counter {
    KovaEventLoop* loop;
    uint32_t calls;
};

// Takes the unit only on the fifth call: until then the level stays up.
void drain_on_fifth(void* object, void* context) {
    auto* counter = static_cast<Counter*>(context);
    note("S " + std::to_string(++counter->calls));
    if (counter->calls == 5)
        kova_semaphore_acquire(static_cast<KovaSemaphore*>(object), 0);
}

TEST_F(EventLoop, LevelSubscriberIsCalledAgainBehindOthersUntilItDrains) {
    run([] {
        KovaEventLoop* loop = kova_event_loop_alloc();
        KovaSemaphore* semaphore = kova_semaphore_alloc(1, 1);
        KovaMessageQueue* queue = queue_holding({9});
        Counter counter = {loop, 0};
        kova_event_loop_subscribe_semaphore(
            loop, semaphore, KovaEventLoopEventIn, drain_on_fifth, &counter);
        kova_event_loop_subscribe_message_queue(
            loop, queue, KovaEventLoopEventIn, take_one, (void*)"Q");
        KovaEventLoopTimer* stop = stop_after(loop, 5);
        kova_event_loop_run(loop);
        kova_event_loop_unsubscribe(loop, semaphore);
        kova_event_loop_unsubscribe(loop, queue);
        kova_event_loop_timer_free(stop);
        kova_event_loop_free(loop);
    });
    std::vector<std::string> expected = {"0 S 1", "0 Q 9", "0 S 2", "0 S 3", "0 S 4", "0 S 5"};
    EXPECT_EQ(trace, expected);
}

// An edge subscriber never takes the unit, so the level stays up: it is still called only once
// per signal. Signals from a less urgent thread wake the loop one by one; a burst from a more
// urgent thread leaves one waiting entry and costs the producer no heap.
TEST_F(EventLoop, EdgeSubscriberIsCalledOncePerQueuedSignal) {
    size_t heap_before = 0, heap_after = 0;
    run([&] {
        static KovaSemaphore* semaphore;
        semaphore = kova_semaphore_alloc(10, 0);
        KovaEventLoop* loop = kova_event_loop_alloc();
        kova_event_loop_subscribe_semaphore(
            loop,
            semaphore,
            (KovaEventLoopEvent)(KovaEventLoopEventIn | KovaEventLoopEventFlagEdge),
            [](void* object, void*) {
                note("edge " + std::to_string(kova_semaphore_get_count((KovaSemaphore*)object)));
            },
            NULL);
        KovaThread* slow = spawn("Slow", KovaThreadPriorityLow, [] {
            for (int i = 0; i < 3; i++) {
                kova_delay_tick(1);
                kova_semaphore_release(semaphore);
            }
        });
        KovaThread* burst = spawn("Burst", KovaThreadPriorityHigh, [&] {
            kova_delay_tick(10);
            heap_before = xPortGetFreeHeapSize();
            for (int i = 0; i < 3; i++)
                kova_semaphore_release(semaphore);
            heap_after = xPortGetFreeHeapSize();
        });
        KovaEventLoopTimer* stop = stop_after(loop, 20);
        kova_event_loop_run(loop);
        kova_thread_join(slow);
        kova_thread_join(burst);
        kova_event_loop_unsubscribe(loop, semaphore);
        kova_event_loop_timer_free(stop);
        kova_event_loop_free(loop);
    });
    std::vector<std::string> expected = {"1 edge 1", "2 edge 2", "3 edge 3", "10 edge 6"};
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(heap_before, heap_after);
}

struct OnceSeen {
    size_t heap_in_callback;
    size_t heap_after;
    bool resubscribed;
};

// A once subscription on a queue holding two messages is served for the first only; one served
// when its level has already dropped does not call back at all. Both items are freed after
// serving, and the objects can be subscribed again.
TEST_F(EventLoop, OnceSubscriptionIsServedOnceAndFreedAfterItsCallback) {
    static OnceSeen seen;
    seen = {};
    run([] {
        KovaEventLoop* loop = kova_event_loop_alloc();
        KovaMessageQueue* twice = queue_holding({1, 2});
        KovaMessageQueue* drained = queue_holding({});
        kova_event_loop_subscribe_message_queue(
            loop,
            twice,
            (KovaEventLoopEvent)(KovaEventLoopEventIn | KovaEventLoopEventFlagOnce),
            [](void* object, void* context) {
                take_one(object, context);
                seen.heap_in_callback = xPortGetFreeHeapSize();
            },
            (void*)"once");
        kova_event_loop_subscribe_message_queue(
            loop,
            drained,
            (KovaEventLoopEvent)(KovaEventLoopEventIn | KovaEventLoopEventFlagOnce),
            take_one,
            (void*)"never");
        // Signalled, then emptied before the loop gets to it.
        put(drained, 7);
        uint32_t value;
        kova_message_queue_get(drained, &value, 0);

        KovaEventLoopTimer* probe = kova_event_loop_timer_alloc(
            loop,
            [](void* context) {
                seen.heap_after = xPortGetFreeHeapSize();
                kova_event_loop_stop(static_cast<KovaEventLoop*>(context));
            },
            KovaEventLoopTimerTypeOnce,
            loop);
        kova_event_loop_timer_start(probe, 5);
        kova_event_loop_run(loop);

        kova_event_loop_subscribe_message_queue(loop, twice, KovaEventLoopEventIn, take_one, NULL);
        kova_event_loop_subscribe_message_queue(
            loop, drained, KovaEventLoopEventIn, take_one, NULL);
        kova_event_loop_unsubscribe(loop, twice);
        kova_event_loop_unsubscribe(loop, drained);
        seen.resubscribed = true;
        kova_event_loop_timer_free(probe);
        kova_event_loop_free(loop);
    });
    std::vector<std::string> expected = {"0 once 1"};
    EXPECT_EQ(trace, expected);
    EXPECT_GT(seen.heap_after, seen.heap_in_callback);
    EXPECT_TRUE(seen.resubscribed);
}

struct SelfUnsubscribe {
    KovaEventLoop* loop;
    size_t heap_in_callback;
    size_t heap_after;
};

// The callback unsubscribes its own object while a message is still in it: the item stays valid
// until the callback returns, is then freed, and the loop goes on to the next ready object.
TEST_F(EventLoop, CallbackUnsubscribingItsOwnObjectIsFreedAfterItReturns) {
    static SelfUnsubscribe self;
    self = {};
    run([] {
        KovaEventLoop* loop = kova_event_loop_alloc();
        self.loop = loop;
        KovaMessageQueue* a = queue_holding({1, 2});
        KovaMessageQueue* b = queue_holding({5});
        kova_event_loop_subscribe_message_queue(
            loop,
            a,
            KovaEventLoopEventIn,
            [](void* object, void* context) {
                take_one(object, context);
                kova_event_loop_unsubscribe(self.loop, object);
                self.heap_in_callback = xPortGetFreeHeapSize();
            },
            (void*)"A");
        kova_event_loop_subscribe_message_queue(
            loop, b, KovaEventLoopEventIn, take_one, (void*)"B");
        KovaEventLoopTimer* probe = kova_event_loop_timer_alloc(
            loop,
            [](void*) {
                self.heap_after = xPortGetFreeHeapSize();
                kova_event_loop_stop(self.loop);
            },
            KovaEventLoopTimerTypeOnce,
            NULL);
        kova_event_loop_timer_start(probe, 3);
        kova_event_loop_run(loop);
        note("left " + std::to_string(kova_message_queue_get_count(a)));
        kova_event_loop_unsubscribe(loop, b);
        kova_event_loop_timer_free(probe);
        kova_event_loop_free(loop);
    });
    std::vector<std::string> expected = {"0 A 1", "0 B 5", "3 left 1"};
    EXPECT_EQ(trace, expected);
    EXPECT_GT(self.heap_after, self.heap_in_callback);
}

KovaEventLoop* g_loop;
KovaMessageQueue* g_queue;
KovaStatus g_isr_status;

// Stop from an interrupt handler ends the run at that tick; the next run serves the subscription
// made meanwhile (a put from another interrupt handler), and a stop from another thread ends it.
TEST_F(EventLoop, StopFromInterruptThenRunAgainUntilAThreadStopsIt) {
    g_isr_status = KovaStatusError;
    run([] {
        g_loop = kova_event_loop_alloc();
        g_queue = kova_message_queue_alloc(2, sizeof(uint32_t));
        kova_hal_interrupt_set_isr(
            KovaHalInterruptIdLPTIM1, [](void*) { kova_event_loop_stop(g_loop); }, NULL);
        kova_hal_interrupt_set_isr(
            KovaHalInterruptIdLPTIM2,
            [](void*) {
                uint32_t value = 7;
                g_isr_status = kova_message_queue_put(g_queue, &value, 0);
            },
            NULL);
        raise_at(25, IRQN_LPTIM1);
        kova_event_loop_run(g_loop);
        note("stopped");

        kova_event_loop_subscribe_message_queue(
            g_loop, g_queue, KovaEventLoopEventIn, take_one, (void*)"got");
        raise_at(40, IRQN_LPTIM2);
        KovaThread* stopper = spawn("Stopper", KovaThreadPriorityLow, [] {
            kova_delay_tick(35);
            kova_event_loop_stop(g_loop);
        });
        kova_event_loop_run(g_loop);
        note("stopped again");

        kova_thread_join(stopper);
        kova_event_loop_unsubscribe(g_loop, g_queue);
        kova_event_loop_free(g_loop);
        kova_hal_interrupt_set_isr(KovaHalInterruptIdLPTIM1, NULL, NULL);
        kova_hal_interrupt_set_isr(KovaHalInterruptIdLPTIM2, NULL, NULL);
    });
    std::vector<std::string> expected = {"25 stopped", "40 got 7", "60 stopped again"};
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(g_isr_status, KovaStatusOk);
}

// A stop made before the run ends it at its first wait, before the ready queue is served; the
// queue is still waiting and the next run serves it.
TEST_F(EventLoop, StopBeforeRunEndsItAtOnceAndTheNextRunServesWhatWaits) {
    run([] {
        KovaEventLoop* loop = kova_event_loop_alloc();
        KovaMessageQueue* queue = queue_holding({3});
        kova_event_loop_subscribe_message_queue(
            loop, queue, KovaEventLoopEventIn, take_one, (void*)"got");
        kova_event_loop_stop(loop);
        kova_event_loop_run(loop);
        note("first run over");
        KovaEventLoopTimer* stop = stop_after(loop, 4);
        kova_event_loop_run(loop);
        note("second run over");
        kova_event_loop_unsubscribe(loop, queue);
        kova_event_loop_timer_free(stop);
        kova_event_loop_free(loop);
    });
    std::vector<std::string> expected = {"0 first run over", "0 got 3", "4 second run over"};
    EXPECT_EQ(trace, expected);
}

void note_custom(uint32_t events, void* context) {
    note("custom " + hex(events));
    // Set while delivering: arrives with the next delivery.
    if (events & 0x1)
        kova_event_loop_set_custom_event(static_cast<KovaEventLoop*>(context), 0x8);
}

// Three device interrupts, taken back to back before the loop thread runs, set 0x1, 0x3 and 0x4:
// one delivery of their OR.
TEST_F(EventLoop, CustomEventsFromThreeInterruptsArriveAsOneOr) {
    run([] {
        g_loop = kova_event_loop_alloc();
        kova_event_loop_set_custom_event_callback(g_loop, note_custom, g_loop);
        const KovaHalInterruptId ids[] = {
            KovaHalInterruptIdLPTIM1, KovaHalInterruptIdLPTIM2, KovaHalInterruptIdLPTIM3};
        static const uint32_t bits[] = {0x1, 0x3, 0x4};
        for (int i = 0; i < 3; i++) {
            kova_hal_interrupt_set_isr(
                ids[i],
                [](void* context) {
                    kova_event_loop_set_custom_event(
                        g_loop, *static_cast<const uint32_t*>(context));
                },
                (void*)&bits[i]);
        }
        sim::Machine* machine = sim::Machine::current();
        const uint64_t at = 10 * sim::kCyclesPerTick + sim::kCyclesPerTick / 2;
        machine->schedule(at - machine->cycles(), [machine] {
            machine->irq_set_pending(IRQN_LPTIM1);
            machine->irq_set_pending(IRQN_LPTIM2);
            machine->irq_set_pending(IRQN_LPTIM3);
        });
        KovaEventLoopTimer* stop = stop_after(g_loop, 20);
        kova_event_loop_run(g_loop);
        for (KovaHalInterruptId id : ids)
            kova_hal_interrupt_set_isr(id, NULL, NULL);
        kova_event_loop_timer_free(stop);
        kova_event_loop_free(g_loop);
    });
    std::vector<std::string> expected = {"10 custom 0x7", "10 custom 0x8"};
    EXPECT_EQ(trace, expected);
}

TEST_F(EventLoop, CustomEventsWithoutCallbackWaitForOne) {
    run([] {
        g_loop = kova_event_loop_alloc();
        kova_event_loop_set_custom_event(g_loop, 0x20);
        KovaEventLoopTimer* late = kova_event_loop_timer_alloc(
            g_loop,
            [](void*) { kova_event_loop_set_custom_event_callback(g_loop, note_custom, g_loop); },
            KovaEventLoopTimerTypeOnce,
            NULL);
        kova_event_loop_timer_start(late, 5);
        KovaEventLoopTimer* stop = stop_after(g_loop, 10);
        kova_event_loop_run(g_loop);
        kova_event_loop_timer_free(late);
        kova_event_loop_timer_free(stop);
        kova_event_loop_free(g_loop);
    });
    std::vector<std::string> expected = {"5 custom 0x20"};
    EXPECT_EQ(trace, expected);
}

TEST_F(EventLoop, FreeingWithAnUndeliveredCustomEventLogsItsBit) {
    run([] {
        kova_log_set_level(KovaLogLevelDebug);
        KovaEventLoop* clean = kova_event_loop_alloc();
        kova_event_loop_free(clean);
        KovaEventLoop* loop = kova_event_loop_alloc();
        kova_event_loop_set_custom_event(loop, 0x1);
        kova_event_loop_free(loop);
    });
    const std::string& log = board.log();
    size_t first = log.find("Some events were not processed: 0x10");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("Some events were not processed", first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("[KovaEventLoop]"), std::string::npos) << log;
}

struct SignalSeen {
    bool installed;
    bool about_to_exit;
    bool custom;
    bool exit;
    bool removed;
    bool own_kept;
};

bool own_signal(uint32_t, void*, void*) {
    return false;
}

TEST_F(EventLoop, RunInstallsTheSignalHookThatStopsOnExitOnly) {
    static SignalSeen seen;
    seen = {};
    run([] {
        static KovaThread* owner;
        owner = kova_thread_get_current();
        g_loop = kova_event_loop_alloc();
        KovaThread* signaller = spawn("Signaller", KovaThreadPriorityLow, [] {
            kova_delay_tick(5);
            KovaThreadSignalCallback hook = kova_thread_get_signal_callback(owner);
            seen.installed = hook == kova_event_loop_signal_callback;
            seen.about_to_exit = hook(KovaSignalAboutToExit, NULL, g_loop);
            seen.custom = hook(KovaSignalCustom, NULL, g_loop);
            kova_delay_tick(3);
            seen.exit = hook(KovaSignalExit, NULL, g_loop);
        });
        kova_event_loop_run(g_loop);
        note("stopped");
        kova_thread_join(signaller);
        seen.removed = kova_thread_get_signal_callback(owner) == NULL;

        // A thread's own hook is left alone.
        kova_thread_set_signal_callback(owner, own_signal, NULL);
        kova_event_loop_stop(g_loop);
        kova_event_loop_run(g_loop);
        seen.own_kept = kova_thread_get_signal_callback(owner) == own_signal;
        kova_thread_set_signal_callback(owner, NULL, NULL);
        kova_event_loop_free(g_loop);
    });
    std::vector<std::string> expected = {"8 stopped"};
    EXPECT_EQ(trace, expected);
    EXPECT_TRUE(seen.installed);
    EXPECT_FALSE(seen.about_to_exit);
    EXPECT_FALSE(seen.custom);
    EXPECT_TRUE(seen.exit);
    EXPECT_TRUE(seen.removed);
    EXPECT_TRUE(seen.own_kept);
}

// A pending callback queued from a pending callback waits for the next wake, behind the item
// served in it.
TEST_F(EventLoop, PendingCallbacksRunInOrderAfterTheServedItem) {
    run([] {
        g_loop = kova_event_loop_alloc();
        KovaMessageQueue* queue = queue_holding({1, 2});
        kova_event_loop_subscribe_message_queue(
            g_loop, queue, KovaEventLoopEventIn, take_one, (void*)"Q");
        kova_event_loop_pend_callback(
            g_loop,
            [](void*) {
                note("A");
                kova_event_loop_pend_callback(
                    g_loop, [](void*) { note("C"); }, NULL);
            },
            NULL);
        kova_event_loop_pend_callback(
            g_loop, [](void*) { note("B"); }, NULL);
        KovaEventLoopTimer* stop = stop_after(g_loop, 2);
        kova_event_loop_run(g_loop);
        kova_event_loop_unsubscribe(g_loop, queue);
        kova_event_loop_timer_free(stop);
        kova_event_loop_free(g_loop);
    });
    std::vector<std::string> expected = {"0 Q 1", "0 A", "0 B", "0 Q 2", "0 C"};
    EXPECT_EQ(trace, expected);
}

// Out: the loop fills a queue of three while there is room, and once more when a less urgent
// consumer makes room.
TEST_F(EventLoop, OutSubscriptionFillsWhileThereIsRoom) {
    run([] {
        static uint32_t next;
        next = 1;
        g_loop = kova_event_loop_alloc();
        g_queue = kova_message_queue_alloc(3, sizeof(uint32_t));
        kova_event_loop_subscribe_message_queue(
            g_loop,
            g_queue,
            KovaEventLoopEventOut,
            [](void* object, void*) {
                note("put " + std::to_string(next));
                put(static_cast<KovaMessageQueue*>(object), next++);
            },
            NULL);
        KovaThread* consumer = spawn("Consumer", KovaThreadPriorityLow, [] {
            kova_delay_tick(5);
            uint32_t value;
            kova_message_queue_get(g_queue, &value, 0);
        });
        KovaEventLoopTimer* stop = stop_after(g_loop, 10);
        kova_event_loop_run(g_loop);
        kova_thread_join(consumer);
        kova_event_loop_unsubscribe(g_loop, g_queue);
        kova_event_loop_timer_free(stop);
        kova_event_loop_free(g_loop);
    });
    std::vector<std::string> expected = {"0 put 1", "0 put 2", "0 put 3", "5 put 4"};
    EXPECT_EQ(trace, expected);
}

// A stream buffer with trigger level 4 wakes its In subscriber at the send that reaches 4 bytes,
// not at the 2-byte send before it.
TEST_F(EventLoop, StreamBufferSubscriberWakesAtTheTriggerLevel) {
    run([] {
        static KovaStreamBuffer* stream;
        stream = kova_stream_buffer_alloc(16, 4);
        g_loop = kova_event_loop_alloc();
        kova_event_loop_subscribe_stream_buffer(
            g_loop,
            stream,
            KovaEventLoopEventIn,
            [](void* object, void*) {
                uint8_t bytes[16];
                size_t got = kova_stream_buffer_receive(
                    static_cast<KovaStreamBuffer*>(object), bytes, sizeof(bytes), 0);
                note("got " + std::to_string(got));
            },
            NULL);
        KovaThread* writer = spawn("Writer", KovaThreadPriorityLow, [] {
            const uint8_t bytes[2] = {1, 2};
            kova_delay_tick(2);
            kova_stream_buffer_send(stream, bytes, 2, 0);
            kova_delay_tick(2);
            kova_stream_buffer_send(stream, bytes, 2, 0);
        });
        KovaEventLoopTimer* stop = stop_after(g_loop, 10);
        kova_event_loop_run(g_loop);
        kova_thread_join(writer);
        kova_event_loop_unsubscribe(g_loop, stream);
        kova_stream_buffer_free(stream);
        kova_event_loop_timer_free(stop);
        kova_event_loop_free(g_loop);
    });
    std::vector<std::string> expected = {"4 got 4"};
    EXPECT_EQ(trace, expected);
}

// Two loops on two threads share one queue, one taking (In) and one giving (Out).
TEST_F(EventLoop, OneObjectServesAnInLoopAndAnOutLoop) {
    run([] {
        g_queue = kova_message_queue_alloc(1, sizeof(uint32_t));
        static KovaEventLoop* giver;
        KovaThread* giving = spawn("Giver", KovaThreadPriorityLow, [] {
            static uint32_t next = 1;
            giver = kova_event_loop_alloc();
            kova_event_loop_subscribe_message_queue(
                giver,
                g_queue,
                KovaEventLoopEventOut,
                [](void* object, void*) {
                    if (next <= 3) {
                        put(static_cast<KovaMessageQueue*>(object), next++);
                    } else {
                        kova_event_loop_stop(giver);
                    }
                },
                NULL);
            kova_event_loop_run(giver);
            kova_event_loop_unsubscribe(giver, g_queue);
            kova_event_loop_free(giver);
        });
        g_loop = kova_event_loop_alloc();
        kova_event_loop_subscribe_message_queue(
            g_loop, g_queue, KovaEventLoopEventIn, take_one, (void*)"took");
        KovaEventLoopTimer* stop = stop_after(g_loop, 5);
        kova_event_loop_run(g_loop);
        kova_thread_join(giving);
        kova_event_loop_unsubscribe(g_loop, g_queue);
        kova_event_loop_timer_free(stop);
        kova_event_loop_free(g_loop);
    });
    std::vector<std::string> expected = {"0 took 1", "0 took 2", "0 took 3"};
    EXPECT_EQ(trace, expected);
}

} // namespace
