#pragma once
// Helpers for tests whose body runs on the simulated CPU: running code as an interrupt handler and
// running a body on a fresh board that is expected to crash.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <hal/kova_hal_interrupt.h>

#include "core.h"
#include "firmware_harness.h"
#include "irqn.h"

namespace test {

// Runs `fn` in interrupt context (device interrupt LPTIM1 through the registry, at the level the
// registry gives it) and returns once it has run. Call from a test body.
inline void run_in_isr(std::function<void()> fn) {
    static std::function<void()> pending;
    static volatile bool ran;
    pending = std::move(fn);
    ran = false;
    kova_hal_interrupt_set_isr(
        KovaHalInterruptIdLPTIM1,
        [](void*) {
            pending();
            ran = true;
        },
        nullptr);
    NVIC->ISPR[IRQN_LPTIM1 / 32] = KOVA_BIT(IRQN_LPTIM1 % 32);
    // Every register access is a point where the pending interrupt is taken.
    while (!ran) {
        (void)NVIC->ISPR[0];
    }
    kova_hal_interrupt_set_isr(KovaHalInterruptIdLPTIM1, nullptr, nullptr);
}

// Runs `body` on a fresh board and expects the crash report with `message`.
inline void expect_crash(const std::function<void()>& body, const std::string& message) {
    Board board;
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(board.run(body, 10000), sim::RunResult::Halted);
    EXPECT_NE(board.log().find("[CRASH]"), std::string::npos) << board.log();
    EXPECT_NE(board.log().find(message), std::string::npos) << board.log();
}

} // namespace test
