#pragma once
// Plain computation of the firmware, the same on every board, each piece timed by the board's
// own counter of work: CRC-32 over 1 MiB, heatshrink decoding, the update's check and walk of a
// DfuSe file, a tar walk and a GUI frame. The inputs are in memory before each piece is timed, so
// that only the firmware's own code is measured: made by a fixed generator, or for the DfuSe walk
// the file the test wrote and handed to the board. The results are logged under the tag
// "Calibration", one line a piece:
// "<piece> <count>", then "done".

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The board's counter of work: cycles on the simulated board, the instruction-counted clock's
// ticks on the emulated core. Read from a thread.
uint32_t cpu_workloads_board_count(void);

// The board's DfuSe file, in memory for as long as the pieces run: its bytes, and *size their
// count.
const uint8_t* cpu_workloads_board_dfuse(uint32_t* size);

// Runs every piece on the calling thread (8 KiB of stack is enough) and returns.
void cpu_workloads_run(void);

#ifdef __cplusplus
}
#endif
