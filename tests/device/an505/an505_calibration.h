#pragma once
// The calibration run on the AN505: the pieces of plain computation timed by the instruction-
// counted clock, then the emulator is told to exit.

// Where the test has the emulator load the DfuSe file of the walk (QEMU's generic loader): SSRAM2
// at its Secure address, apart from the image's own 4 MiB, which the start-up clears. The file's
// prefix gives its size.
#define AN505_CALIBRATION_DFUSE_ADDRESS 0x38000000u
#define AN505_CALIBRATION_DFUSE_SPACE (2u * 1024u * 1024u)

__attribute__((noreturn)) void an505_calibrate(void);
