// Packages holding only some of the stage groups run only those stages; firmware elements right
// up to the end of the flash are written whole (one that crosses the end refuses the whole file:
// update_dfu_refusal_test.cpp).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <system/updater/worker/update_task.h>

#include "update_board.h"
#include "update_package.h"

namespace worker_test {
namespace {

// Builds packages from random images and small resource trees, installs each on a card image, runs
// the updater on the simulated board and checks the reports, the flash and the SiWx917 against the
// package's inputs. The first test passes one card from case to case, so a run meets the files the
// run before it left; the second takes a new card each round. The flash is not carried over: each
// run has to start with it erased, or the checks for 0xFF would fail.
class UpdateGroups : public PackageTest {};

// The stages the reports went through, each once, in order.
std::vector<int> stages_of(const UpdateOutcome& outcome) {
    std::vector<int> stages;
    for (const Report& report : outcome.reports) {
        // Only neighbours are compared, so a stage that comes back later is listed again and fails
        // the test: 1, 1, 2, 1 gives 1, 2, 1.
        if (stages.empty() || stages.back() != report.stage)
            stages.push_back(report.stage);
    }
    return stages;
}

bool erased(const std::vector<uint8_t>& flash, size_t from = 0, size_t to = SIZE_MAX) {
    // The range is half-open, and the default SIZE_MAX is cut down to the flash size. from is not
    // clamped, so it must not lie past the end; from equal to the end is an empty range and counts
    // as erased.
    to = std::min(to, flash.size());
    return std::all_of(
        flash.begin() + from, flash.begin() + to, [](uint8_t b) { return b == 0xFF; });
}

TEST_F(UpdateGroups, EachPackageRunsOnlyItsStages) {
    pkg_test::write_file(dir() / "fw.bin", pkg_test::random_bytes(20000, 1));
    pkg_test::write_file(dir() / "nwp.rps", pkg_test::random_bytes(9000, 2));
    pkg_test::write_file(dir() / "app.rps", pkg_test::random_bytes(7000, 3));
    fs::path resources = resource_tree("res", {{"r.txt", {'r'}}, {"sub/s.bin", {1, 2, 3}}});

    struct Case {
        const char* name;
        PackageInputs inputs;
        std::vector<int> stages;
    };
    PackageInputs firmware, coprocessor, resources_only;
    firmware.dfu = dir() / "fw.bin@0x08000000";
    coprocessor.radio = dir() / "nwp.rps";
    coprocessor.app = dir() / "app.rps";
    resources_only.resources = resources;
    const std::vector<Case> cases = {
        {"firmware", firmware, {1, 2, 3, 4, 12}},
        {"SiWx917 images", coprocessor, {1, 5, 6, 7, 8, 12}},
        // The card already holds these resources and their manifest: both clean-ups run.
        {"resources", resources_only, {1, 9, 10, 11, 12}},
    };
    fs::path card = new_card();
    install(card, build("first_resources", resources_only));
    ASSERT_TRUE(run_update(card.string()).reset_requested);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first letter keeps the package names apart (pkg_f, pkg_S, pkg_r), so a new case
        // needs a name with another first letter.
        install(card, build(std::string("pkg_") + c.name[0], c.inputs));
        UpdateOutcome outcome = run_update(card.string());
        EXPECT_TRUE(outcome.reset_requested) << outcome.log;
        EXPECT_EQ(stages_of(outcome), c.stages);
        EXPECT_EQ(erased(outcome.flash), c.inputs.dfu.empty());
        EXPECT_EQ(outcome.chip.runs.size(), c.inputs.radio.empty() ? 0u : 2u);
        EXPECT_TRUE(outcome.chip.running_firmware) << "reset into its firmware";
        EXPECT_EQ(outcome.last_status(), "Restarting...");
    }
    Tree tree = card_tree(card);
    EXPECT_EQ(tree.count("r.txt") + tree.count("sub/s.bin"), 2u);
}

// The file walks (the CRC check, writing, comparing) report a percentage only when it changes:
// each report redraws the panels.
TEST_F(UpdateGroups, FileWalksReportEachPercentageOnce) {
    pkg_test::write_file(dir() / "fw.bin", pkg_test::random_bytes(300000, 4));
    PackageInputs inputs;
    inputs.dfu = dir() / "fw.bin@0x08000000";
    fs::path card = new_card();
    install(card, build("firmware", inputs));
    UpdateOutcome outcome = run_update(card.string());
    ASSERT_TRUE(outcome.reset_requested) << outcome.log;
    const std::set<int> walks = {
        UpdateTaskStageValidateDFUImage, UpdateTaskStageFlashWrite, UpdateTaskStageFlashValidate};
    std::map<int, int> reports;
    for (size_t i = 1; i < outcome.reports.size(); i++) {
        const Report& r = outcome.reports[i];
        const Report& before = outcome.reports[i - 1];
        if (!walks.count(r.stage))
            continue;
        reports[r.stage]++;
        EXPECT_FALSE(r.stage == before.stage && r.stage_percent == before.stage_percent)
            << "stage " << r.stage << " reported " << r.stage_percent << " % again";
    }
    for (int stage : walks) {
        EXPECT_GE(reports[stage], 20) << stage; // still every few percent
        EXPECT_LE(reports[stage], 101) << stage;
    }
}

TEST_F(UpdateGroups, ElementsUpToTheEndOfTheFlash) {
    // A 2 MB part: its last page is page 255, the last one a firmware element can reach.
    constexpr uint32_t kLastPage = 0x081FE000;
    struct Case {
        const char* name;
        size_t size;
    };
    const std::vector<Case> cases = {
        {"ends at the flash end", 8192},
        {"ends inside the last page", 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = pkg_test::random_bytes(c.size, 9);
        pkg_test::write_file(dir() / "last.bin", data);
        fs::remove_all(dir() / "pkg");
        PackageInputs inputs;
        inputs.dfu = dir() / ("last.bin@" + std::to_string(kLastPage));
        fs::path card = new_card();
        install(card, build("pkg", inputs));
        UpdateSetup setup;
        setup.flash_size_kb = 2048;
        UpdateOutcome outcome = run_update(card.string(), setup);
        ASSERT_EQ(outcome.flash.size(), 2u << 20);
        const size_t offset = kLastPage - 0x08000000;
        EXPECT_TRUE(outcome.reset_requested) << outcome.log;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), outcome.flash.begin() + offset));
        EXPECT_TRUE(erased(outcome.flash, offset + data.size()));
        EXPECT_EQ(outcome.messages("DfuFile").find("skipping"), std::string::npos);
        EXPECT_TRUE(erased(outcome.flash, 0, offset));
        fs::remove(card);
    }
}

} // namespace
} // namespace worker_test
