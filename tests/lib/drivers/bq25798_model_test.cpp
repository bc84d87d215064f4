// The charger model's interrupt output: a flag pulses INT low for 256 us unless the driver's
// configuration masks it, and the observer the board wires to the GPIO model sees each edge.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <bq25798/bq25798.h>
#include <hal/kova_hal.h>
#include <kova/core/thread.h>
#include <models/bq25798/bq25798_model.h>
#include <models/i2c_model.h>

#include "firmware_harness.h"
#include "machine.h"

namespace {

struct Edge {
    bool level;
    uint64_t cycle;
};

TEST(Bq25798Model, UnmaskedFlagPulsesIntAndMaskedFlagDoesNot) {
    test::Board board;
    std::shared_ptr<sim::I2c> i2c = sim::attach_i2c1(board.machine());
    static std::shared_ptr<sim::Bq25798> charger;
    charger = sim::attach_bq25798(board.machine(), *i2c);
    static std::vector<Edge> edges;
    static uint64_t raised_at;
    static uint32_t flags;
    edges.clear();
    sim::Machine* machine = &board.machine();
    charger->set_int_observer([machine](bool level) {
        edges.push_back(Edge{level, machine->cycles()});
    });
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_i2c_acquire(&kova_hal_i2c_handle_1);
            bq25798_set_cfg(&kova_hal_i2c_handle_1);
            charger->raise_flags(1u << 3); // power good: masked
            kova_delay_ms(1);
            raised_at = sim::Machine::current()->cycles();
            charger->set_vbus_present(true);
            kova_delay_ms(1);
            bq25798_get_charger_irq_flags(&kova_hal_i2c_handle_1, &flags);
            kova_hal_i2c_release(&kova_hal_i2c_handle_1);
        }),
        sim::RunResult::Condition);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_FALSE(edges[0].level);
    EXPECT_EQ(edges[0].cycle, raised_at);
    EXPECT_TRUE(edges[1].level);
    EXPECT_EQ(edges[1].cycle - edges[0].cycle, 256u * 160u);
    EXPECT_EQ(charger->int_pulses(), 1u);
    EXPECT_TRUE(charger->int_level());
    EXPECT_EQ(flags, 0x9u); // both flags are there to read, masked or not
    EXPECT_EQ(charger->reg(0x1B) & 1u, 1u);
    charger.reset();
}

} // namespace
