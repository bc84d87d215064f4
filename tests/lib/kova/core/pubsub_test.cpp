// Publish/subscribe: delivery order, unsubscribe semantics against publications running and
// waiting in other threads, and the fatal cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <kova/core/log.h>
#include <kova/core/pubsub.h>
#include <kova/core/thread.h>

#include "board_interrupt.h"
#include "fatal_case.h"

namespace {

std::vector<std::string> trace;

void note(const std::string& what) {
    trace.push_back(std::to_string(kova_get_tick()) + " " + what);
}

// Notes the subscriber's name (context) and the message text.
void note_message(const void* message, void* context) {
    note(std::string(static_cast<const char*>(context)) + " " + static_cast<const char*>(message));
}

TEST(PubSub, NewestSubscriberFirstAndUnsubscribedOnesNoMore) {
    trace.clear();
    test::Board board;
    ASSERT_EQ(
        board.run([] {
            KovaPubSub* pubsub = kova_pubsub_alloc();
            kova_pubsub_publish(pubsub, (void*)"nobody");
            kova_pubsub_subscribe(pubsub, note_message, (void*)"first");
            KovaPubSubSubscription* second =
                kova_pubsub_subscribe(pubsub, note_message, (void*)"second");
            kova_pubsub_subscribe(pubsub, note_message, (void*)"third");
            kova_pubsub_publish(pubsub, (void*)"one");
            kova_pubsub_unsubscribe(pubsub, second);
            kova_pubsub_publish(pubsub, (void*)"two");
        }),
        sim::RunResult::Condition);
    std::vector<std::string> expected = {
        "0 third one", "0 second one", "0 first one", "0 third two", "0 first two"};
    EXPECT_EQ(trace, expected);
}

KovaPubSub* g_pubsub;
KovaPubSubSubscription* g_victim;
bool g_unsubscribed;
bool g_victim_called_late;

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

// P1 publishes at 0 and its newest subscriber holds the mutex until 10. An urgent thread asks
// at 5 to unsubscribe the older subscriber, and P2 asks at 6 to publish: the unsubscribe waits
// for P1's publication (which still reaches the victim), then P2's publication, which was
// already waiting, never reaches it.
TEST(PubSub, UnsubscribeWaitsForRunningPublicationAndWinsOverAWaitingOne) {
    trace.clear();
    g_unsubscribed = false;
    g_victim_called_late = false;
    test::Board board;
    ASSERT_EQ(
        board.run([] {
            g_pubsub = kova_pubsub_alloc();
            g_victim = kova_pubsub_subscribe(
                g_pubsub,
                [](const void* message, void* context) {
                    if (g_unsubscribed)
                        g_victim_called_late = true;
                    note_message(message, context);
                },
                (void*)"victim");
            kova_pubsub_subscribe(
                g_pubsub,
                [](const void* message, void* context) {
                    note_message(message, context);
                    kova_delay_tick(10);
                },
                (void*)"slow");
            KovaThread* threads[] = {
                spawn(
                    "P1",
                    KovaThreadPriorityLow,
                    [] { kova_pubsub_publish(g_pubsub, (void*)"P1"); }),
                spawn(
                    "Unsubscriber",
                    KovaThreadPriorityHigh,
                    [] {
                        kova_delay_tick(5);
                        kova_pubsub_unsubscribe(g_pubsub, g_victim);
                        g_unsubscribed = true;
                        note("unsubscribed");
                    }),
                spawn(
                    "P2",
                    KovaThreadPriorityNormal,
                    [] {
                        kova_delay_tick(6);
                        kova_pubsub_publish(g_pubsub, (void*)"P2");
                    }),
            };
            for (KovaThread* t : threads)
                kova_thread_join(t);
        }),
        sim::RunResult::Condition);
    std::vector<std::string> expected = {
        "0 slow P1", "10 victim P1", "10 unsubscribed", "10 slow P2"};
    EXPECT_EQ(trace, expected);
    EXPECT_FALSE(g_victim_called_late);
}

void nothing(const void*, void*) {}

const test::FatalCase kCases[] = {
    {"UnsubscribeTwice",
     [] {
         g_pubsub = kova_pubsub_alloc();
         g_victim = kova_pubsub_subscribe(g_pubsub, nothing, NULL);
         kova_pubsub_unsubscribe(g_pubsub, g_victim);
         test::misuse_follows();
         kova_pubsub_unsubscribe(g_pubsub, g_victim);
     },
     "kova_check failed"},
    {"UnsubscribeNullHandle",
     [] {
         g_pubsub = kova_pubsub_alloc();
         test::misuse_follows();
         kova_pubsub_unsubscribe(g_pubsub, NULL);
     },
     "kova_assert failed"},
    {"UnsubscribeNullPubSub",
     [] {
         g_pubsub = kova_pubsub_alloc();
         g_victim = kova_pubsub_subscribe(g_pubsub, nothing, NULL);
         test::misuse_follows();
         kova_pubsub_unsubscribe(NULL, g_victim);
     },
     "kova_assert failed"},
    {"SubscribeNullCallback",
     [] {
         g_pubsub = kova_pubsub_alloc();
         test::misuse_follows();
         kova_pubsub_subscribe(g_pubsub, NULL, NULL);
     },
     "kova_check failed"},
    {"SubscribeNullPubSub",
     [] {
         test::misuse_follows();
         kova_pubsub_subscribe(NULL, nothing, NULL);
     },
     "kova_check failed"},
    {"PublishNullPubSub",
     [] {
         test::misuse_follows();
         kova_pubsub_publish(NULL, NULL);
     },
     "kova_check failed"},
    {"PublishFromAnInterrupt",
     [] {
         g_pubsub = kova_pubsub_alloc();
         test::misuse_follows();
         test::run_in_isr([] { kova_pubsub_publish(g_pubsub, NULL); });
     },
     "kova_check failed"},
};

class PubSubFatal : public testing::TestWithParam<test::FatalCase> {};

TEST_P(PubSubFatal, StopsWithItsMessage) {
    test::expect_crash(GetParam(), test::Marked::Yes);
}

INSTANTIATE_TEST_SUITE_P(Cases, PubSubFatal, testing::ValuesIn(kCases), test::fatal_case_name);

} // namespace
