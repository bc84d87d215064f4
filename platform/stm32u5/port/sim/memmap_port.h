#pragma once
// Simulated board: backup SRAM is a buffer of the machine, kept in a file across boots.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
extern uint8_t kova_sim_bkpsram[2048];
#ifdef __cplusplus
}
#endif
#define BKPSRAM_BASE ((uintptr_t)kova_sim_bkpsram)
