#pragma once
// Random-number generator of the board.

#ifdef __cplusplus
extern "C" {
#endif

// Thread context (board bring-up on "Init"). Clocks the random-number generator.
void kova_hal_random_init(void);

#ifdef __cplusplus
}
#endif
