// Critical sections: what each entry context masks, and that exit restores exactly that.
#include <gtest/gtest.h>

#include <kova/core/critical.h>
#include <kova/core/kernel.h>

#include "cortex.h"
#include "board_interrupt.h"

namespace {

struct Seen {
    __KovaCriticalInfo info{};
    uint32_t primask_inside = 0;
    uint32_t basepri_inside = 0;
    uint32_t primask_after = 0;
    uint32_t basepri_after = 0;
};

void enter_and_exit(Seen& seen) {
    seen.info = __kova_critical_enter();
    seen.primask_inside = cortex_get_primask();
    seen.basepri_inside = cortex_get_basepri();
    __kova_critical_exit(seen.info);
    seen.primask_after = cortex_get_primask();
    seen.basepri_after = cortex_get_basepri();
}

TEST(Critical, ThreadUsesTheKernelSectionAndRestoresIt) {
    test::Board board;
    Seen seen;
    ASSERT_EQ(board.run([&] { enter_and_exit(seen); }), sim::RunResult::Condition);
    EXPECT_FALSE(seen.info.from_isr);
    EXPECT_TRUE(seen.info.kernel_running);
    EXPECT_EQ(seen.primask_inside, 0u);
    EXPECT_NE(seen.basepri_inside, 0u);
    EXPECT_EQ(seen.basepri_after, 0u);
}

TEST(Critical, InterruptRaisesTheMaskAndRestoresThePreviousOne) {
    test::Board board;
    Seen seen;
    uint32_t basepri_before = 0xFFFFFFFFu;
    ASSERT_EQ(
        board.run([&] {
            test::run_in_isr([&] {
                basepri_before = cortex_get_basepri();
                enter_and_exit(seen);
            });
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(seen.info.from_isr);
    EXPECT_NE(seen.basepri_inside, 0u);
    EXPECT_EQ(seen.basepri_after, basepri_before);
}

TEST(Critical, MaskedThreadCountsAsInterruptContext) {
    test::Board board;
    Seen seen;
    ASSERT_EQ(
        board.run([&] {
            cortex_disable_irq();
            enter_and_exit(seen);
            cortex_enable_irq();
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(seen.info.from_isr);
    EXPECT_EQ(seen.primask_after, 1u);
}

TEST(Critical, NestedSectionsUnwindInOrder) {
    test::Board board;
    uint32_t inner_after = 0, outer_after = 1;
    ASSERT_EQ(
        board.run([&] {
            __KovaCriticalInfo outer = __kova_critical_enter();
            __KovaCriticalInfo inner = __kova_critical_enter();
            __kova_critical_exit(inner);
            inner_after = cortex_get_basepri();
            __kova_critical_exit(outer);
            outer_after = cortex_get_basepri();
        }),
        sim::RunResult::Condition);
    EXPECT_NE(inner_after, 0u); // still inside the outer section
    EXPECT_EQ(outer_after, 0u);
}

} // namespace
