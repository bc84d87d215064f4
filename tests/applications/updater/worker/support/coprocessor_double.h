#pragma once
// TEST DOUBLE of the SiWx917 updater (sl_updater_*) and of the board power controls
// (kova_hal_power_*), linked into the update worker's tests only, never into the firmware or
// vornish-sim. It stands in until the bootloader dialogue and the power lines exist: a run reads
// the image through the storage service as the real upload would, reports the upload and install
// phases, and "installs" the bytes it read; runs can be told to fail.
#include <cstdint>
#include <string>
#include <vector>

namespace worker_test {

struct SlRun {
    std::string path;
    bool stack_image = false;
    uint8_t install_timeout_s = 0;
    uint8_t baud_throttle_ratio = 0;
    bool succeeded = false;
};

struct Coprocessor {
    // The first fail_runs[image] runs of an image fail (image 1: the network processor's, 0: the
    // application's); a failing run stops at fail_percent of the upload, or in the install phase
    // when fail_percent is above 100.
    int fail_runs[2] = {0, 0};
    uint8_t fail_percent = 40;
    std::vector<SlRun> runs;
    std::vector<uint8_t> installed[2]; // what the chip holds
    std::vector<bool> resets_917;      // to_dfu of each kova_hal_power_reset_917
    bool mcu_reset = false;            // kova_hal_power_reset was called
};

// The double's state; reset it before each board run.
Coprocessor& coprocessor();

} // namespace worker_test
