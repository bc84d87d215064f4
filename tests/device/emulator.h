#pragma once
// The scenario image on QEMU's MPS2 AN505 with instruction-counted time, for the tests that hold
// the simulated board against the emulated Cortex-M33.
#include <cstdint>
#include <string>
#include <vector>

// A host file the emulator copies byte for byte into the guest's memory at `address` before the
// first instruction.
struct EmulatedFile {
    std::string path;
    uint32_t address;
};

// Runs the emulator on the image, with `argument` as its semihosting command line and `files`
// in memory, until its UART has sent `ending`, the emulator exits, or a minute passes; returns
// what the UART sent.
std::string run_emulated(
    const std::string& argument,
    const std::string& ending,
    const std::vector<EmulatedFile>& files = {});

// Whether the emulator is installed (the tests that need it skip without it).
bool emulator_available();
