// The SiWx917 bootloader dialogue against the simulated chip: installs of both image types,
// retries at lower speeds, the watchdog, progress, and a bootloader that misbehaves.
#include <gtest/gtest.h>

#include "updater_board.h"

using namespace updater_test;

namespace {

TEST(SlUpdater, InstallsTheRadioImage) {
    UpdaterBoard b;
    std::vector<uint8_t> image = random_bytes(20000, 7);
    b.put("/nwp.rps", image);
    RunOutcome out = b.run("/ext/nwp.rps", true, 30, {0});
    ASSERT_EQ(out.board, sim::RunResult::Condition) << b.log();
    ASSERT_EQ(out.results, std::vector<bool>{true}) << b.log();
    const std::vector<uint8_t>* got = b.chip().image(sim::Siwx917Image::Nwp, 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, image);
    EXPECT_EQ(b.chip().mode(), sim::Siwx917Mode::Firmware);
    EXPECT_EQ(out.heap_before, out.heap_after);
}

} // namespace
