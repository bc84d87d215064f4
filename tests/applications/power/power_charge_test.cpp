// State of charge from the battery curves.
#include <gtest/gtest.h>

#include "services/power/power_service/power.h"

namespace {

TEST(PowerCharge, CurvesAndInterpolation) {
    struct Case {
        uint32_t mv;
        int32_t ma;
        bool charging;
        uint8_t percent;
    } cases[] = {
        {3213, -300, false, 15}, // on a point of the low load curve
        {2600, -300, false, 0},
        {4200, -300, false, 100},
        {4500, -300, false, 100},
        {3104, -2500, false, 15}, // the high load curve alone
        {3261, -300, false, 17},  // between two points: 15 + 5 * 48 / 96
        {2700, 0, false, 1},      // 0 mA extrapolates past the low curve: 1.34 - 0.09
        {3340, 30000, true, 0},   // far past the high curve: a negative result is 0
        {3475, 300, true, 15},    // the low charge curve
        {3578, 2500, true, 15},   // the high charge curve
        {3475, 300, false, 30},   // not charging: load curves even with current flowing in
    };
    for (const Case& c : cases) {
        EXPECT_EQ(power_get_battery_charge(c.mv, c.ma, c.charging), c.percent)
            << c.mv << " mV " << c.ma << " mA";
    }
}

TEST(PowerCharge, StateTexts) {
    EXPECT_STREQ(power_battery_state_text(PowerBatteryStateLow), "Low");
    EXPECT_STREQ(power_battery_state_text((PowerBatteryState)7), "Unknown");
}

} // namespace
