#pragma once
// The count of the firmware's own work. The simulation build compiles firmware code with a call
// at the head of every basic block (-fsanitize-coverage=trace-pc); the call adds the block's
// weight to a counter, and the CPU turns the counter into cycles at its next point of contact
// with the board (cpu.h). Blocks differ a lot in length (a CRC's byte loop is one long block,
// a decoder's branches many short ones), so a block weighs what its host code measures in bytes,
// found once per process by looking for the calls in the program's own code.
#include <cstdint>

namespace sim {

// Weighted work of firmware code run in this process so far. One host thread runs firmware at a
// time (one machine per process), so a plain counter is enough.
extern uint64_t work_units;

// The count at which the next timed event falls due (UINT64_MAX: none to watch for). A block
// that reaches it calls the CPU's work_deadline_hook, so that an interrupt comes in the middle of
// a long stretch of plain code when its time comes, as on the device, not at the stretch's end.
extern uint64_t work_deadline;
extern void (*work_deadline_hook)();

// Cycles of the Cortex-M33 one unit of work stands for, in 1/256 cycle. Calibrated against the
// Cortex-M33 build of the same code on an emulated core (tests/device/calibration_test.cpp).
constexpr uint64_t kWorkCyclesPerUnitX256 = 81;

// Finds the blocks' weights in the program's code; the first machine of a process calls it.
// Until then blocks weigh nothing.
void work_count_init();
// Whether blocks weigh what work_count_init found (the default once it ran) or nothing; each
// machine sets it as its options ask.
void work_count_enable(bool on);

} // namespace sim
