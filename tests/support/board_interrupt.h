#pragma once
// For tests whose body runs on the simulated CPU: running code as an interrupt handler.
#include <functional>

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

} // namespace test
