// The lock of one request: the caller waits until the serving thread (or an interrupt handler)
// has answered and unlocked, and misuse stops the system.
#include <gtest/gtest.h>

#include <kova/core/api_lock.h>
#include <kova/core/message_queue.h>
#include <kova/core/thread.h>

#include "board_interrupt.h"

namespace {

// A request as a service would carry it: its lock and an answer slot on the caller's stack.
struct Request {
    KovaApiLock lock;
    int question;
    int* answer;
};

KovaMessageQueue* g_requests;

// Answers each request 5 ticks after taking it, then unlocks it.
int32_t serve(void*) {
    for (int served = 0; served < 2; served++) {
        Request request;
        kova_message_queue_get(g_requests, &request, KovaWaitForever);
        kova_delay_tick(5);
        *request.answer = request.question * 2;
        kova_api_lock_unlock(request.lock);
    }
    return 0;
}

TEST(ApiLock, CallerReturnsOnlyOnceTheServerHasAnsweredAndUnlocked) {
    test::Board board;
    std::vector<int> answers;
    std::vector<uint32_t> waited;
    ASSERT_EQ(
        board.run([&] {
            g_requests = kova_message_queue_alloc(2, sizeof(Request));
            KovaThread* server = kova_thread_alloc_ex("Server", 1024, serve, NULL);
            kova_thread_start(server);
            for (int question : {21, 50}) {
                int answer = 0;
                KovaApiLock lock = kova_api_lock_alloc();
                Request request = {lock, question, &answer};
                uint32_t start = kova_get_tick();
                kova_message_queue_put(g_requests, &request, KovaWaitForever);
                kova_api_lock_wait(lock);
                waited.push_back(kova_get_tick() - start);
                answers.push_back(answer);
                kova_api_lock_free(lock);
            }
            kova_thread_join(server);
            kova_thread_free(server);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(answers, (std::vector<int>{42, 100}));
    EXPECT_EQ(waited, (std::vector<uint32_t>{5, 5}));
}

TEST(ApiLock, AnInterruptHandlerMayUnlock) {
    test::Board board;
    bool returned = false;
    ASSERT_EQ(
        board.run([&] {
            KovaApiLock lock = kova_api_lock_alloc();
            test::run_in_isr([lock] { kova_api_lock_unlock(lock); });
            kova_api_lock_wait(lock);
            returned = true;
            kova_api_lock_free(lock);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_TRUE(returned);
}

TEST(ApiLock, NullLockStopsTheSystem) {
    for (auto body :
         {+[] { kova_api_lock_wait(NULL); },
          +[] { kova_api_lock_unlock(NULL); },
          +[] { kova_api_lock_free(NULL); }}) {
        test::Board board;
        board.expect_halt(test::Halt::Crash);
        ASSERT_EQ(board.run(body), sim::RunResult::Halted);
        EXPECT_NE(board.log().find("[CRASH][Test] kova_check failed"), std::string::npos)
            << board.log();
    }
}

} // namespace
