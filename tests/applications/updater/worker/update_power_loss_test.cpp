// Power cut at points spread over a whole update (flash erase and program, each SiWx917 upload
// and install, the clean-up and the unpack), the board started again with the card, the flash
// and backup SRAM as the cut left them, and the updater run again to its end. Counted: the runs
// whose final state (flash, both SiWx917 images, the /ext tree, a clean fsck) is that of an
// uninterrupted update. Shards run as test cases of their own so that CTest spreads them.
#ifndef POWER_LOSS_CUTS_PER_STAGE
#define POWER_LOSS_CUTS_PER_STAGE 3
#endif
#include <gtest/gtest.h>

#include <system/updater/worker/update_task.h>

#include "update_board.h"
#include "update_package.h"

namespace worker_test {
namespace {

using pkg_test::quote;

// The default build cuts 3 times in each of the 8 stages; the sweep (label "sweep") 25 times,
// 200 cuts.
constexpr int kCutsPerStage = POWER_LOSS_CUTS_PER_STAGE;
constexpr int kShards = kCutsPerStage >= 25 ? 10 : 2;

// The stages cut into, each over its whole span in the uninterrupted run.
const std::vector<int> kStages = {
    UpdateTaskStageFlashWrite,
    UpdateTaskStage917RadioWrite,
    UpdateTaskStage917RadioInstall,
    UpdateTaskStage917Write,
    UpdateTaskStage917Install,
    UpdateTaskStageResourcesFileCleanup,
    UpdateTaskStageResourcesDirCleanup,
    UpdateTaskStageResourcesFileUnpack,
};

struct FinalState {
    std::vector<uint8_t> flash;
    std::vector<uint8_t> radio, app;
    Tree tree;
    bool operator==(const FinalState&) const = default;
};

class UpdatePowerLoss : public PackageTest, public testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        PackageTest::SetUp();
        // An older resource set on the card, then the new package with every group. The old
        // set has folders enough for their clean-up to last a few milliseconds to cut into.
        Tree old_tree, new_tree;
        for (int i = 0; i < 24; i++) {
            old_tree["old" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".bin"] =
                pkg_test::random_bytes(3000 + 100 * i, 100 + i);
            new_tree["new" + std::to_string(i % 3) + "/g" + std::to_string(i) + ".bin"] =
                pkg_test::random_bytes(3500 + 90 * i, 200 + i);
        }
        PackageInputs old;
        old.resources = resource_tree("old_res", old_tree);
        start_ = new_card("start.img");
        install(start_, build("old", old));
        ASSERT_TRUE(run_update(start_.string()).reset_requested);

        pkg_test::write_file(dir() / "fw.bin", pkg_test::random_bytes(48 * 1024, 1));
        pkg_test::write_file(dir() / "nwp.rps", pkg_test::random_bytes(16000, 2));
        pkg_test::write_file(dir() / "app.rps", pkg_test::random_bytes(10000, 3));
        PackageInputs inputs;
        inputs.dfu = dir() / "fw.bin@0x08000000";
        inputs.radio = dir() / "nwp.rps";
        inputs.app = dir() / "app.rps";
        inputs.resources = resource_tree("new_res", new_tree);
        install(start_, build("new", inputs));

        // A chip that runs images of an earlier update: a cut under an upload must not leave
        // them looking valid.
        for (auto [type, slot] :
             {std::pair{sim::Siwx917Image::Nwp, 0u}, {sim::Siwx917Image::Mcu, 1u}}) {
            old_chip_.slots[{type, slot}] = {pkg_test::random_bytes(5000, 300 + slot), true};
            old_chip_.installed[type] = slot;
        }
        fs::path reference = copy_card("reference.img");
        UpdateSetup uninterrupted;
        uninterrupted.chip_state = old_chip_;
        UpdateOutcome outcome = run_update(reference.string(), uninterrupted);
        ASSERT_TRUE(outcome.reset_requested) << outcome.log;
        reference_ = state_of(outcome, reference);
        ASSERT_EQ(fsck_ext(reference), "");
        for (size_t i = 0; i < kStages.size(); i++) {
            uint64_t from = 0, to = 0;
            for (const Report& r : outcome.reports) {
                if (r.stage == kStages[i] && from == 0)
                    from = r.ms;
                if (from && r.stage > kStages[i] && to == 0)
                    to = r.ms;
            }
            ASSERT_LT(from + 1, to) << "stage " << kStages[i];
            for (int k = 0; k < kCutsPerStage; k++)
                cuts_.push_back(from + 1 + (to - from - 1) * (2 * k + 1) / (2 * kCutsPerStage));
        }
    }

    // VORNISH_POWER_LOSS_CUT_MS=<ms> repeats one cut (shard 0 runs it): for looking into a
    // failure the campaign printed.
    void only_cut_from_environment() {
        if (const char* ms = std::getenv("VORNISH_POWER_LOSS_CUT_MS")) {
            uint64_t at = std::strtoull(ms, nullptr, 10);
            size_t stage = 0;
            for (size_t i = 0; i < cuts_.size(); i++) {
                if (cuts_[i] <= at)
                    stage = i;
            }
            cuts_.assign(cuts_.size(), UINT64_MAX);
            cuts_[stage - stage % kShards] = at;
        }
    }

    fs::path copy_card(const std::string& name) {
        fs::path image = dir() / name;
        EXPECT_EQ(
            pkg_test::run("cp --sparse=always " + quote(start_) + " " + quote(image)).status, 0);
        return image;
    }

    static FinalState state_of(const UpdateOutcome& outcome, const fs::path& card) {
        return {
            outcome.flash,
            outcome.chip.installed[1],
            outcome.chip.installed[0],
            read_card_tree(card.string())};
    }

    // The entries that are not as in the uninterrupted update.
    std::string tree_diff(const Tree& tree) const {
        std::string diff;
        for (const auto& [name, bytes] : tree) {
            auto it = reference_.tree.find(name);
            if (it == reference_.tree.end())
                diff += " +" + name;
            else if (it->second != bytes)
                diff += " ~" + name;
        }
        for (const auto& [name, bytes] : reference_.tree) {
            if (!tree.count(name))
                diff += " -" + name;
        }
        return diff;
    }

    fs::path start_;
    sim::Siwx917State old_chip_;
    FinalState reference_;
    std::vector<uint64_t> cuts_;
};

TEST_P(UpdatePowerLoss, SecondRunReachesTheUninterruptedState) {
    int recovered = 0, tried = 0, partly_written = 0, partly_uploaded = 0;
    std::string failures;
    only_cut_from_environment();
    for (size_t i = GetParam(); i < cuts_.size(); i += kShards) {
        if (cuts_[i] == UINT64_MAX)
            continue;
        fs::path card = copy_card("cut.img");
        fs::path flash = dir() / "flash.bin", bkpsram = dir() / "bkpsram.bin";
        fs::remove(flash);
        fs::remove(bkpsram);
        UpdateSetup cut;
        cut.cut_at_ms = cuts_[i];
        cut.chip_state = old_chip_;
        cut.flash_file = flash.string();
        cut.bkpsram_file = bkpsram.string();
        UpdateOutcome first = run_update(card.string(), cut);
        EXPECT_FALSE(first.crashed()) << first.log;
        EXPECT_FALSE(first.reset_requested) << "the cut came before the end";
        ASSERT_FALSE(first.reports.empty());
        EXPECT_EQ(first.reports.back().stage, kStages[i / kCutsPerStage]) << "cut inside its stage";
        // The chip's boot loader validates a slot only once the whole image is installed: a
        // cut under an upload or an install leaves it unvalidated, never valid and partial.
        for (const auto& [key, slot] : first.chip_memory.slots) {
            const std::vector<uint8_t>& whole =
                key.first == sim::Siwx917Image::Nwp ? reference_.radio : reference_.app;
            if (slot.valid) {
                EXPECT_TRUE(slot.bytes == old_chip_.slots[key].bytes || slot.bytes == whole)
                    << "cut at " << cuts_[i] << " ms";
            }
            partly_uploaded += !slot.valid;
        }
        partly_written += first.flash != reference_.flash &&
                          !std::all_of(first.flash.begin(), first.flash.end(), [](uint8_t b) {
                              return b == 0xFF;
                          });

        UpdateSetup again;
        again.chip_state = first.chip_memory;
        again.flash_file = flash.string();
        again.bkpsram_file = bkpsram.string();
        UpdateOutcome second = run_update(card.string(), again);
        tried++;
        std::string fsck = fsck_ext(card);
        FinalState state = state_of(second, card);
        bool same = second.reset_requested && fsck.empty() && state == reference_;
        recovered += same;
        if (!same) {
            failures += "cut at " + std::to_string(cuts_[i]) + " ms (stage " +
                        std::to_string(first.reports.empty() ? -1 : first.reports.back().stage) +
                        "): " + (second.reset_requested ? "" : "no reset; ") +
                        (fsck.empty() ? "" : "fsck: " + fsck.substr(0, 200) + "; ") +
                        (state.flash == reference_.flash ? "" : "flash differs; ") +
                        (state.radio == reference_.radio && state.app == reference_.app
                             ? ""
                             : "SiWx917 images differ; ") +
                        (state.tree == reference_.tree ? ""
                                                       : "/ext differs:" + tree_diff(state.tree) +
                                                             "\n" + second.messages("UpdateTask")) +
                        "\n";
        }
        fs::remove(card);
    }
    std::printf(
        "power-loss shard %d: %d of %d cuts end in the uninterrupted state (%d left the "
        "flash neither erased nor finished, %d a SiWx917 slot unvalidated)\n",
        GetParam(),
        recovered,
        tried,
        partly_written,
        partly_uploaded);
    EXPECT_EQ(recovered, tried) << failures;
    EXPECT_GT(partly_uploaded, 0) << "no cut came under a SiWx917 upload or install";
}

#if POWER_LOSS_CUTS_PER_STAGE >= 25
INSTANTIATE_TEST_SUITE_P(Sweep, UpdatePowerLoss, testing::Range(0, kShards));
#else
INSTANTIATE_TEST_SUITE_P(Shards, UpdatePowerLoss, testing::Range(0, kShards));
#endif

} // namespace
} // namespace worker_test
