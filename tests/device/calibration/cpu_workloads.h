#pragma once
// Plain computation of the firmware, the same on every board, each piece timed by the board's
// own counter of work: CRC-32 over 1 MiB, heatshrink decoding, a tar walk and a GUI frame. The
// inputs are made in memory before each piece is timed, so that only the firmware's own code is
// measured. The results are logged under the tag "Calibration", one line a piece:
// "<piece> <count>", then "done".

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The board's counter of work: cycles on the simulated board, the instruction-counted clock's
// ticks on the emulated core. Read from a thread.
uint32_t cpu_workloads_board_count(void);

// Runs every piece on the calling thread (8 KiB of stack is enough) and returns.
void cpu_workloads_run(void);

#ifdef __cplusplus
}
#endif
