#pragma once
// The calibration run on the AN505: the pieces of plain computation timed by the instruction-
// counted clock, then the emulator is told to exit.

__attribute__((noreturn)) void an505_calibrate(void);
