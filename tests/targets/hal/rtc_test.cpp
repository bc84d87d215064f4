// The board's calendar read from the RTC: seconds since 1970 and the date parts, through the
// calendar registers of the simulated board.
#include <gtest/gtest.h>

#include <hal/rtc/kova_hal_rtc.h>
#include <kova/core/thread.h>

#include "firmware_harness.h"

namespace {

struct CalendarCase {
    int64_t start; // seconds since 1970 UTC
    uint16_t year;
    uint8_t month, day, hour, minute, second;
};

class RtcCalendar : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(RtcCalendar, ReadsTheDateAndTheSecondsSince1970) {
    const CalendarCase c = GetParam();
    sim::MachineOptions options;
    options.rtc_start = c.start;
    test::Board board(options);
    uint32_t timestamp = 0;
    KovaHalRtcDateTime t{};
    ASSERT_EQ(
        board.run([&] {
            kova_hal_rtc_get_datetime(&t);
            timestamp = kova_hal_rtc_get_timestamp();
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(timestamp, (uint32_t)c.start);
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Dates,
    RtcCalendar,
    ::testing::Values(
        CalendarCase{1767225600, 2026, 1, 1, 0, 0, 0},
        CalendarCase{1709210096, 2024, 2, 29, 12, 34, 56}, // leap day
        CalendarCase{946684800, 2000, 1, 1, 0, 0, 0},      // the RTC's first year
        CalendarCase{4102444799, 2099, 12, 31, 23, 59, 59}));

TEST(Rtc, CalendarMovesWithVirtualTime) {
    sim::MachineOptions options;
    options.rtc_start = 1772323198; // 2026-02-28 23:59:58
    test::Board board(options);
    uint32_t before = 0, after = 0;
    KovaHalRtcDateTime t{};
    board.run([&] {
        before = kova_hal_rtc_get_timestamp();
        kova_delay_ms(3000);
        after = kova_hal_rtc_get_timestamp();
        kova_hal_rtc_get_datetime(&t);
    });
    EXPECT_EQ(after - before, 3u);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.second, 1);
}

} // namespace
