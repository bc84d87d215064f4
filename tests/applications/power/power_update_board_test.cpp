// The periodic update alone on the simulated CPU, against the charger model with readings the
// test sets: the voltage filter, presence and charging events, and the charge estimate.
#include <gtest/gtest.h>

#include <vector>

#include "firmware_harness.h"
#include "hal/kova_hal.h"
#include "services/power/power_service/power_i.h"

namespace {

std::shared_ptr<sim::Bq25798> g_charger;
std::vector<float> g_voltages;
std::vector<uint8_t> g_events;

void on_event(const void* message, void*) {
    g_events.push_back(((const PowerEvent*)message)->type);
}

void set(uint16_t vbat_mv, int16_t ibat_ma, uint8_t phase, bool present) {
    sim::Bq25798Readings r;
    r.vbat_mv = vbat_mv;
    r.ibat_ma = ibat_ma;
    g_charger->set_readings(r);
    g_charger->set_status({0, (uint8_t)(phase << 5), (uint8_t)(present ? 1 : 0), 0, 0});
}

TEST(PowerUpdate, FirstSampleIsTakenAsIsAndTheNextOnesAreFiltered) {
    test::Board board;
    auto i2c = sim::attach_i2c1(board.machine());
    g_charger = sim::attach_bq25798(board.machine(), *i2c);
    g_voltages.clear();
    g_events.clear();
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            static Power p;
            p = {};
            p.event_pubsub = kova_pubsub_alloc();
            kova_pubsub_subscribe(p.event_pubsub, on_event, nullptr);
            p.state.pd_initialized = true;
            set(3700, -300, 0, true);
            power_update_info(&p);
            g_voltages.push_back(p.info.voltage_battery);
            set(3800, -300, 0, true);
            power_update_info(&p);
            g_voltages.push_back(p.info.voltage_battery);
            set(3800, 500, 3, true); // fast charging: a charging event
            power_update_info(&p);
            g_voltages.push_back(p.info.voltage_battery);
            set(0, 0, 0, false); // battery gone
            power_update_info(&p);
        }),
        sim::RunResult::Condition)
        << board.log();
    ASSERT_EQ(g_voltages.size(), 3u);
    EXPECT_FLOAT_EQ(g_voltages[0], 3700.0f);
    EXPECT_FLOAT_EQ(g_voltages[1], 0.9f * 3700.0f + 0.1f * 3800.0f);
    EXPECT_NEAR(g_voltages[2], 0.9f * g_voltages[1] + 380.0f, 0.01f);
    // Presence, the charge from the first and second samples (49 %, 60 %), charging with its new
    // estimate on the charge curves, then the battery gone: not charging and 0 %.
    std::vector<uint8_t> want = {
        PowerEventBatteryPresent,
        PowerEventChargeAmountUpdate,
        PowerEventChargeAmountUpdate,
        PowerEventChargingStateUpdate,
        PowerEventChargeAmountUpdate,
        PowerEventBatteryNotPresent,
        PowerEventChargingStateUpdate,
        PowerEventChargeAmountUpdate};
    EXPECT_EQ(g_events, want);
    EXPECT_NE(board.log().find("Battery is ready"), std::string::npos) << board.log();
    EXPECT_NE(board.log().find("Battery is not present"), std::string::npos) << board.log();
    g_charger.reset();
}

} // namespace
