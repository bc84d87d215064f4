#pragma once
// Clock tree of the board.

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler starts (early bring-up).
void kova_hal_clock_init_early(void);
// Thread context (board bring-up on "Init"). Logs "Init OK" under "KovaHalClock".
void kova_hal_clock_init(void);

#ifdef __cplusplus
}
#endif
