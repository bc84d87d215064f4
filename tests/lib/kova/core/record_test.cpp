// The record registry: opens that wait for publication, names matched by text, holders and the
// fatal cases.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include <kova/core/log.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>

#include "board_interrupt.h"
#include "fatal_case.h"

namespace {

struct Opened {
    std::string who;
    uint32_t tick;
    void* data;
};

std::vector<Opened> opened;

int32_t open_power(void* context) {
    void* data = kova_record_open("power");
    opened.push_back({static_cast<const char*>(context), kova_get_tick(), data});
    return 0;
}

KovaThread* start_opener(const char* name, KovaThreadPriority priority) {
    KovaThread* thread = kova_thread_alloc_ex(name, 1024, open_power, (void*)name);
    kova_thread_set_priority(thread, priority);
    kova_thread_start(thread);
    return thread;
}

int g_power;

// Three threads, two more urgent than the publisher, wait in open; all return the pointer at the
// tick of the publication, and later opens return at once.
TEST(Record, OpenersWaitUntilPublishedAndLaterOpensReturnAtOnce) {
    opened.clear();
    static uint32_t again_tick;
    test::Board board;
    ASSERT_EQ(
        board.run([] {
            KovaThread* a = start_opener("A", KovaThreadPriorityHigh);
            KovaThread* b = start_opener("B", KovaThreadPriorityHighest);
            KovaThread* c = start_opener("C", KovaThreadPriorityLow);
            kova_delay_tick(20);
            kova_record_create("power", &g_power);
            for (KovaThread* t : {a, b, c}) {
                kova_thread_join(t);
                kova_thread_free(t);
            }
            kova_delay_tick(5);
            again_tick = kova_get_tick();
            for (int i = 0; i < 3; i++)
                open_power((void*)"again");
        }),
        sim::RunResult::Condition);
    ASSERT_EQ(opened.size(), 6u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(opened[i].tick, 20u) << opened[i].who;
        EXPECT_EQ(opened[i].data, &g_power) << opened[i].who;
    }
    // The more urgent openers run first once the flag is set.
    EXPECT_EQ(opened[0].who, "B");
    EXPECT_EQ(opened[1].who, "A");
    EXPECT_EQ(opened[2].who, "C");
    for (size_t i = 3; i < 6; i++) {
        EXPECT_EQ(opened[i].tick, again_tick);
        EXPECT_EQ(opened[i].data, &g_power);
    }
}

// Names are keys by text: a buffer reused after the call does not change the record, and many
// names (past any initial table size) each find their own data.
TEST(Record, NamesAreMatchedByTheirText) {
    static int objects[40];
    std::vector<void*> found;
    test::Board board;
    ASSERT_EQ(
        board.run([&] {
            char name[16];
            for (int i = 0; i < 40; i++) {
                snprintf(name, sizeof(name), "service_%d", i);
                kova_record_create(name, &objects[i]);
            }
            strcpy(name, "overwritten");
            for (int i = 39; i >= 0; i--) {
                char other[16];
                snprintf(other, sizeof(other), "service_%d", i);
                found.push_back(kova_record_open(other));
                kova_record_close(other);
            }
        }),
        sim::RunResult::Condition);
    ASSERT_EQ(found.size(), 40u);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(found[i], &objects[39 - i]) << i;
}

// A NULL pointer is published like any other, and a name that exists only because somebody
// waits for it can be closed.
TEST(Record, NullDataIsPublishedAndAnAwaitedNameCanBeClosed) {
    opened.clear();
    test::Board board;
    ASSERT_EQ(
        board.run([] {
            KovaThread* waiter = start_opener("W", KovaThreadPriorityHigh);
            kova_record_close("power");
            kova_delay_tick(3);
            kova_record_create("power", NULL);
            kova_thread_join(waiter);
            kova_thread_free(waiter);
        }),
        sim::RunResult::Condition);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].tick, 3u);
    EXPECT_EQ(opened[0].data, nullptr);
}

const test::FatalCase kCases[] = {
    {"CreateTwiceWithoutOpeners",
     [] {
         kova_record_create("gui", &g_power);
         test::misuse_follows();
         kova_record_create("gui", &g_power);
     },
     "kova_check failed"},
    {"CreateTwiceAfterAnOpen",
     [] {
         kova_record_create("gui", &g_power);
         kova_record_open("gui");
         test::misuse_follows();
         kova_record_create("gui", &g_power);
     },
     "kova_check failed"},
    // NULL data is published data: a second create is refused all the same.
    {"CreateTwiceAfterNullData",
     [] {
         kova_record_create("gui", NULL);
         test::misuse_follows();
         kova_record_create("gui", &g_power);
     },
     "kova_check failed"},
    // More closes than opens would wrap the holder count.
    {"CloseOfACreatedNameNeverOpened",
     [] {
         kova_record_create("gui", &g_power);
         test::misuse_follows();
         kova_record_close("gui");
     },
     "kova_check failed"},
    {"CloseTwiceAfterOneOpen",
     [] {
         kova_record_create("gui", &g_power);
         kova_record_open("gui");
         kova_record_close("gui");
         test::misuse_follows();
         kova_record_close("gui");
     },
     "kova_check failed"},
    {"CloseUnknownName",
     [] {
         kova_record_create("gui", &g_power);
         test::misuse_follows();
         kova_record_close("storage");
     },
     "kova_check failed"},
    {"CreateNullName",
     [] {
         test::misuse_follows();
         kova_record_create(NULL, &g_power);
     },
     "kova_check failed"},
    {"OpenNullName",
     [] {
         test::misuse_follows();
         kova_record_open(NULL);
     },
     "kova_check failed"},
    {"CloseNullName",
     [] {
         test::misuse_follows();
         kova_record_close(NULL);
     },
     "kova_check failed"},
    {"InitTwice",
     [] {
         test::misuse_follows();
         kova_record_init();
     },
     "kova_check failed"},
    {"OpenFromAnInterrupt",
     [] {
         test::misuse_follows();
         test::run_in_isr([] { kova_record_open("gui"); });
     },
     "kova_check failed"},
};

class RecordFatal : public testing::TestWithParam<test::FatalCase> {};

TEST_P(RecordFatal, StopsWithKovaCheck) {
    test::expect_crash(GetParam(), test::Marked::Yes);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordFatal, testing::ValuesIn(kCases), test::fatal_case_name);

} // namespace
