#pragma once
// A piece of plain firmware computation for the tests of how the simulated CPU charges it.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// `rounds` rounds of a loop with a branch in each; returns a value that depends on all of them.
uint32_t work_probe_loop(uint32_t rounds);

#ifdef __cplusplus
}
#endif
