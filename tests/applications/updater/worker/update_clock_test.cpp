// The system's clock through a whole update: writing the flash masks interrupts for milliseconds
// a page, and afterwards the kernel's tick, and with it every log stamp and time-out, is still the
// board's time. Judged at the reset that ends the update.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <rtos.h>

#include "update_board.h"
#include "update_package.h"

namespace worker_test {
namespace {

// The tick stamp of the log's last line.
uint64_t last_stamp(const std::string& log) {
    size_t end = log.rfind("\r\n");
    EXPECT_NE(end, std::string::npos);
    size_t start = log.rfind("\r\n", end - 1);
    start = start == std::string::npos ? 0 : start + 2;
    return std::strtoull(log.c_str() + start, nullptr, 10);
}

class UpdateClock : public PackageTest {
  protected:
    void expect_clock_true_at_reset(const fs::path& package) {
        fs::path card = new_card();
        install(card, package);
        UpdateSetup setup;
        setup.service = true;
        UpdateOutcome outcome = run_update(card.string(), setup);
        ASSERT_TRUE(outcome.reset_requested) << outcome.log;
        // The machine halted at the reset and the kernel's state is still there to read.
        EXPECT_NEAR(double(rtos_tick_get()), double(outcome.virtual_ms), 1.0)
            << "the kernel's tick at the reset";
        // After its last line the worker closes the package, pulses the SiWx917's reset (10 ms)
        // and waits 10 ms before the reset: that tail, and no time the clock did not see.
        uint64_t stamp = last_stamp(outcome.log);
        EXPECT_LE(stamp, outcome.virtual_ms);
        EXPECT_LE(outcome.virtual_ms - stamp, 40u) << "last line " << stamp << " ms";
    }
};

TEST_F(UpdateClock, TheBundledPackageEndsOnTime) {
    expect_clock_true_at_reset(VORNISH_DEFAULT_PACKAGE);
}

TEST_F(UpdateClock, AMegabyteOfFirmwareEndsOnTime) {
    pkg_test::write_file(dir() / "fw.bin", pkg_test::random_bytes(1024 * 1024, 7));
    PackageInputs inputs;
    inputs.dfu = dir() / "fw.bin@0x08000000";
    expect_clock_true_at_reset(build("megabyte", inputs));
}

} // namespace
} // namespace worker_test
