#pragma once
// Real-time clock of the board.

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler starts (early bring-up). Clocks the RTC's register interface.
void kova_hal_rtc_init_early(void);
// Thread context (board bring-up on "Init"). Logs "Init OK" under "KovaHalRtc".
void kova_hal_rtc_init(void);

#ifdef __cplusplus
}
#endif
