// Real-time clock: the calendar of the RTC, read as the board's wall-clock time.
#include <hal/rtc/kova_hal_rtc.h>

#include <kova/core/log.h>

#include "rcc.h"
#include "rtc.h"

#define TAG "KovaHalRtc"

void kova_hal_rtc_init_early(void) {
    RCC->APB3ENR |= RCC_APB3ENR_RTCAPBEN;
}

void kova_hal_rtc_init(void) {
    KOVA_LOG_I(TAG, "Init OK");
}

static uint8_t
kova_hal_rtc_bcd(uint32_t reg, uint32_t tens_shift, uint32_t tens_mask, uint32_t units_shift) {
    return (uint8_t)(((reg >> tens_shift) & tens_mask) * 10u + ((reg >> units_shift) & 0xFu));
}

void kova_hal_rtc_get_datetime(KovaHalRtcDateTime* datetime) {
    // Reading TR freezes DR's shadow until DR is read, so both belong to the same second.
    uint32_t tr = RTC->TR;
    uint32_t dr = RTC->DR;
    datetime->second = kova_hal_rtc_bcd(tr, RTC_TR_ST_SHIFT, 0x7u, RTC_TR_SU_SHIFT);
    datetime->minute = kova_hal_rtc_bcd(tr, RTC_TR_MNT_SHIFT, 0x7u, RTC_TR_MNU_SHIFT);
    datetime->hour = kova_hal_rtc_bcd(tr, RTC_TR_HT_SHIFT, 0x3u, RTC_TR_HU_SHIFT);
    datetime->day = kova_hal_rtc_bcd(dr, RTC_DR_DT_SHIFT, 0x3u, RTC_DR_DU_SHIFT);
    datetime->month = (uint8_t)(((dr & RTC_DR_MT) ? 10u : 0u) + ((dr >> RTC_DR_MU_SHIFT) & 0xFu));
    datetime->year =
        (uint16_t)(2000u + kova_hal_rtc_bcd(dr, RTC_DR_YT_SHIFT, 0xFu, RTC_DR_YU_SHIFT));
}

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
static uint32_t kova_hal_rtc_days_from_civil(uint32_t year, uint32_t month, uint32_t day) {
    year -= month <= 2 ? 1u : 0u;
    uint32_t era = year / 400u;
    uint32_t year_of_era = year - era * 400u;
    uint32_t day_of_year = (153u * (month > 2 ? month - 3u : month + 9u) + 2u) / 5u + day - 1u;
    uint32_t day_of_era = year_of_era * 365u + year_of_era / 4u - year_of_era / 100u + day_of_year;
    return era * 146097u + day_of_era - 719468u;
}

uint32_t kova_hal_rtc_get_timestamp(void) {
    KovaHalRtcDateTime t;
    kova_hal_rtc_get_datetime(&t);
    uint32_t days = kova_hal_rtc_days_from_civil(t.year, t.month, t.day);
    return days * 86400u + t.hour * 3600u + t.minute * 60u + t.second;
}
