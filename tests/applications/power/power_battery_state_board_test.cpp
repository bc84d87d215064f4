// The three-level battery state: transitions, the events they publish and the filtered-voltage
// thresholds, on the simulated CPU (the publish/subscribe channel needs the runtime).
#include <gtest/gtest.h>

#include <vector>

#include "firmware_harness.h"
#include "services/power/power_service/power_i.h"

namespace {

// One battery reading, then the state and the exact event order expected after it.
struct Step {
    uint32_t mv;
    bool charging;
    PowerBatteryState state;
    std::vector<uint8_t> events;
};

struct Case {
    const char* name;
    PowerBatteryState start;
    std::vector<Step> steps;
};

// Steps of a case build on each other, since the state carries over. Leaving a level takes a
// higher voltage than entering it: 3099 mV enters Critical, 3300 still holds it and 3301 moves up
// to Low; Low in turn holds at 3500 and ends at 3501. Charging overrides the voltage, so even 2000
// mV gives Normal.
const Case kCases[] = {
    {"normal_to_low_and_back",
     PowerBatteryStateNormal,
     {{3250, false, PowerBatteryStateLow, {PowerEventBatteryNormalStop, PowerEventBatteryLowStart}},
      {3400, false, PowerBatteryStateLow, {}},
      {3500, false, PowerBatteryStateLow, {}},
      {3501,
       false,
       PowerBatteryStateNormal,
       {PowerEventBatteryLowStop, PowerEventBatteryNormalStart}}}},
    {"normal_straight_to_critical",
     PowerBatteryStateNormal,
     {{3099,
       false,
       PowerBatteryStateCritical,
       {PowerEventBatteryNormalStop, PowerEventBatteryCriticalStart}},
      {3300, false, PowerBatteryStateCritical, {}},
      {3301,
       false,
       PowerBatteryStateLow,
       {PowerEventBatteryCriticalStop, PowerEventBatteryLowStart}},
      {3099,
       false,
       PowerBatteryStateCritical,
       {PowerEventBatteryLowStop, PowerEventBatteryCriticalStart}}}},
    {"charging_is_normal_at_any_voltage",
     PowerBatteryStateCritical,
     {{2000,
       true,
       PowerBatteryStateNormal,
       {PowerEventBatteryCriticalStop, PowerEventBatteryNormalStart}},
      {2000, true, PowerBatteryStateNormal, {}}}},
    {"thresholds_are_strict",
     PowerBatteryStateNormal,
     {{3300, false, PowerBatteryStateNormal, {}},
      {3100, false, PowerBatteryStateLow, {PowerEventBatteryNormalStop, PowerEventBatteryLowStart}},
      {3100, false, PowerBatteryStateLow, {}}}},
};

class PowerBatteryState_ : public ::testing::TestWithParam<Case> {};

uint8_t g_events[16];
size_t g_event_count;
std::vector<std::pair<PowerBatteryState, std::vector<uint8_t>>> g_seen;

void on_event(const void* message, void*) {
    // Events beyond the sixteenth are dropped, which keeps the write inside the array.
    if (g_event_count < sizeof(g_events))
        g_events[g_event_count++] = ((const PowerEvent*)message)->type;
}

TEST_P(PowerBatteryState_, StepsAndEvents) {
    static const Case* c;
    // The pointer is static so that the lambda below can use it without a capture.
    c = &GetParam();
    g_seen.clear();
    test::Board board;
    ASSERT_EQ(
        board.run([] {
            static Power power;
            // The static object outlives each case, so it is cleared before the channel and the
            // starting state are set.
            power = {};
            power.event_pubsub = kova_pubsub_alloc();
            kova_pubsub_subscribe(power.event_pubsub, on_event, nullptr);
            power.battery_state = c->start;
            for (const Step& s : c->steps) {
                // Counting restarts for each step, so the list saved below holds that step's
                // events alone. It is read as soon as the call returns, which relies on on_event
                // having run by then.
                g_event_count = 0;
                power_process_battery_state(&power, s.mv, s.charging);
                g_seen.push_back(
                    {power.battery_state,
                     std::vector<uint8_t>(g_events, g_events + g_event_count)});
            }
        }),
        sim::RunResult::Condition)
        << board.log();
    // Stops here if a step left no result, because the loop indexes both lists with the same i.
    ASSERT_EQ(g_seen.size(), c->steps.size());
    for (size_t i = 0; i < c->steps.size(); i++) {
        EXPECT_EQ(g_seen[i].first, c->steps[i].state) << "step " << i;
        EXPECT_EQ(g_seen[i].second, c->steps[i].events) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Power, PowerBatteryState_, ::testing::ValuesIn(kCases), [](const auto& info) {
        // The case name becomes part of the test name, so it must be unique and use only letters,
        // digits and underscores.
        return std::string(info.param.name);
    });

} // namespace
