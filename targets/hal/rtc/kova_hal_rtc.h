#pragma once
// Real-time clock of the board.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler starts (early bring-up). Clocks the RTC's register interface.
void kova_hal_rtc_init_early(void);
// Thread context (board bring-up on "Init"). Logs "Init OK" under "KovaHalRtc".
void kova_hal_rtc_init(void);

// Any context. The calendar as seconds since 1970-01-01 00:00:00 (the RTC keeps UTC, 24-hour).
uint32_t kova_hal_rtc_get_timestamp(void);

// The parts of a calendar time, for file systems that store them so (year from 2000 to 2099).
typedef struct {
    uint16_t year;
    uint8_t month; // 1..12
    uint8_t day;   // 1..31
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} KovaHalRtcDateTime;

// Any context.
void kova_hal_rtc_get_datetime(KovaHalRtcDateTime* datetime);

#ifdef __cplusplus
}
#endif
