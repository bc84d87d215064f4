// The CPU clock's event queue on its own: the order events run in, cancelling (also of events
// already run, and of ids whose slot was reused), background events, and callables that schedule
// more events while they run.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "event_queue.h"

namespace {

void run_all(sim::EventQueue& queue, uint64_t now) {
    sim::EventFn fn;
    while (queue.pop_due(now, fn))
        fn();
}

TEST(EventQueue, RunsByCycleThenInTheOrderScheduled) {
    sim::EventQueue queue;
    std::string ran;
    for (auto [cycle, name] : std::vector<std::pair<uint64_t, char>>{
             {30, 'a'}, {10, 'b'}, {30, 'c'}, {20, 'd'}, {10, 'e'}, {30, 'f'}})
        queue.add(
            cycle, [&ran, name = name] { ran += name; }, false);
    EXPECT_EQ(queue.next_cycle(), 10u);
    sim::EventFn fn;
    EXPECT_FALSE(queue.pop_due(9, fn));
    while (queue.pop_due(20, fn))
        fn();
    EXPECT_EQ(ran, "bed");
    EXPECT_EQ(queue.next_cycle(), 30u);
    while (queue.pop_due(30, fn))
        fn();
    EXPECT_EQ(ran, "bedacf");
    EXPECT_TRUE(queue.empty());
}

TEST(EventQueue, CancelRemovesOnlyThatEventAndIgnoresStaleIds) {
    sim::EventQueue queue;
    std::string ran;
    uint64_t a = queue.add(
        5, [&ran] { ran += 'a'; }, false);
    uint64_t b = queue.add(
        5, [&ran] { ran += 'b'; }, false);
    queue.add(
        7, [&ran] { ran += 'c'; }, false);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    queue.cancel(a);
    run_all(queue, 5);
    EXPECT_EQ(ran, "b");
    // b ran and a was cancelled: their slots are reused, their ids must not reach the new events.
    uint64_t d = queue.add(
        6, [&ran] { ran += 'd'; }, false);
    uint64_t e = queue.add(
        6, [&ran] { ran += 'e'; }, false);
    EXPECT_NE(d, a);
    EXPECT_NE(d, b);
    EXPECT_NE(e, a);
    EXPECT_NE(e, b);
    queue.cancel(a);
    queue.cancel(b);
    queue.cancel(0);
    run_all(queue, 10);
    EXPECT_EQ(ran, "bdec");
}

TEST(EventQueue, CountsBackgroundEventsThroughCancelAndRun) {
    sim::EventQueue queue;
    EXPECT_TRUE(queue.only_background());
    uint64_t tick = queue.add(
        100, [] {}, true);
    EXPECT_TRUE(queue.only_background());
    EXPECT_EQ(queue.next_foreground_cycle(), UINT64_MAX);
    uint64_t work = queue.add(
        150, [] {}, false);
    queue.add(
        120, [] {}, false);
    EXPECT_FALSE(queue.only_background());
    EXPECT_EQ(queue.next_foreground_cycle(), 120u);
    EXPECT_EQ(queue.cycle_of(tick), 100u);
    EXPECT_EQ(queue.cycle_of(work), 150u);
    queue.cancel(work);
    run_all(queue, 120);
    EXPECT_TRUE(queue.only_background());
    queue.add(
        50, [] {}, false);
    queue.cancel(tick);
    EXPECT_FALSE(queue.only_background());
    run_all(queue, 150);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(queue.only_background());
}

TEST(EventQueue, AnEventMaySchedulePastItsOwnSlotWhileRunning) {
    sim::EventQueue queue;
    std::vector<uint64_t> ran;
    // Each event owns a shared_ptr and schedules two more: the slot pool grows while the
    // callable runs, so the callable must not live in the pool then.
    auto token = std::make_shared<int>(0);
    struct Spawn {
        sim::EventQueue* queue;
        std::vector<uint64_t>* ran;
        std::shared_ptr<int> token;
        uint64_t cycle;
        void operator()() const {
            ran->push_back(cycle);
            if (cycle < 64)
                for (uint64_t next : {2 * cycle, 2 * cycle + 1})
                    queue->add(next, Spawn{queue, ran, token, next}, false);
        }
    };
    queue.add(1, Spawn{&queue, &ran, token, 1}, false);
    sim::EventFn fn;
    for (uint64_t now = 1; now < 128; now++)
        while (queue.pop_due(now, fn))
            fn();
    fn = sim::EventFn();
    ASSERT_EQ(ran.size(), 127u);
    for (size_t i = 0; i < ran.size(); i++)
        EXPECT_EQ(ran[i], i + 1);
    EXPECT_EQ(token.use_count(), 1); // every callable was destroyed
}

// Against a plain ordered set, with random schedules and cancels.
TEST(EventQueue, MatchesAnOrderedSetUnderRandomScheduleAndCancel) {
    sim::EventQueue queue;
    std::set<std::pair<uint64_t, uint64_t>> model; // (cycle, id)
    std::vector<std::pair<uint64_t, uint64_t>> ran;
    std::mt19937_64 rng(12);
    uint64_t now = 0;
    for (int step = 0; step < 20000; step++) {
        uint64_t r = rng() % 10;
        if (r < 5) {
            uint64_t cycle = now + rng() % 1000;
            auto holder = std::make_shared<uint64_t>(0);
            uint64_t id = queue.add(
                cycle,
                [holder, &ran, cycle] {
                    ran.push_back({cycle, *holder});
                },
                false);
            *holder = id;
            model.insert({cycle, id});
        } else if (r < 7 && !model.empty()) {
            auto it = model.begin();
            std::advance(it, (long)(rng() % model.size()));
            queue.cancel(it->second);
            model.erase(it);
        } else {
            now += rng() % 50;
            ran.clear();
            sim::EventFn fn;
            while (queue.pop_due(now, fn))
                fn();
            std::vector<std::pair<uint64_t, uint64_t>> want;
            while (!model.empty() && model.begin()->first <= now) {
                want.push_back(*model.begin());
                model.erase(model.begin());
            }
            ASSERT_EQ(ran, want) << "at step " << step;
        }
        ASSERT_EQ(queue.empty(), model.empty());
        if (!model.empty()) {
            ASSERT_EQ(queue.next_cycle(), model.begin()->first);
        }
    }
}

// An event's callable copied and moved, for one that is plain bytes (moved as bytes) and one that
// owns something (moved through its own constructors): a copy calls what the original calls,
// the moved-from one is empty, and what the callable owns lives exactly as long as it does.
TEST(EventFn, CopiesAndMovesKeepTheCallable) {
    int calls = 0;
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    std::vector<std::pair<const char*, sim::EventFn>> cases = {
        {"plain bytes", sim::EventFn([&calls, n = 3] { calls += n; })},
        {"owning", sim::EventFn([&calls, p = std::move(owned)] { calls += *p; })},
    };
    for (const auto& [name, original] : cases) {
        calls = 0;
        sim::EventFn copy = original;
        sim::EventFn moved = std::move(copy);
        EXPECT_FALSE(copy) << name;
        ASSERT_TRUE(moved) << name;
        moved();
        original();
        sim::EventFn assigned;
        assigned = moved;
        moved.reset();
        EXPECT_FALSE(moved) << name;
        assigned();
        EXPECT_EQ(calls, std::string(name) == "plain bytes" ? 9 : 21) << name;
    }
    EXPECT_FALSE(watch.expired());
    cases.clear();
    EXPECT_TRUE(watch.expired());
}

} // namespace
