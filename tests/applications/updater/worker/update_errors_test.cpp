// Every row of the update's error table, reached by a broken package or an injected fault: the
// update ends in the Error stage with the row's message and the stage and percentage reached,
// makes no reset request, never crashes, and still leaves the SiWx917 running its firmware.
#include <gtest/gtest.h>

#include <fstream>

#include <system/updater/worker/update_task.h>

#include "update_board.h"
#include "update_package.h"

namespace worker_test {
namespace {

using pkg_test::quote;

constexpr int kStageValidateDfu = 2, kStageFileCleanup = 9, kStageDirCleanup = 10;
constexpr int kStageReadManifest = 1, kStage917Install = 8;

class UpdateErrors : public PackageTest {
  public:
    // Every group: firmware, both SiWx917 images, resources.
    PackageInputs full_inputs() {
        pkg_test::write_file(dir() / "nwp.rps", pkg_test::random_bytes(30000, 3));
        pkg_test::write_file(dir() / "app.rps", pkg_test::random_bytes(20000, 4));
        PackageInputs inputs;
        inputs.dfu = dir() / "fw.bin@0x08000000";
        pkg_test::write_file(dir() / "fw.bin", pkg_test::random_bytes(60000, 2));
        inputs.radio = dir() / "nwp.rps";
        inputs.app = dir() / "app.rps";
        inputs.resources =
            resource_tree("res", {{"a.txt", {'a'}}, {"d/b.bin", pkg_test::random_bytes(40000, 5)}});
        return inputs;
    }
    // A card holding the full package, its pointer file and (optionally) an older resource set
    // with its manifest, applied before.
    fs::path card_with(const fs::path& package, bool old_resources = false) {
        fs::path card = new_card();
        if (old_resources) {
            PackageInputs old;
            Tree tree;
            for (int i = 0; i < 12; i++)
                tree["old/f" + std::to_string(i) + ".txt"] = {(uint8_t)('0' + i)};
            tree["old/sub/"] = {};
            fs::remove_all(dir() / "old_res");
            old.resources = resource_tree("old_res", tree);
            fs::remove_all(dir() / "old");
            install(card, build("old", old));
            EXPECT_TRUE(run_update(card.string()).reset_requested);
        }
        install(card, package);
        return card;
    }
    void rm(const fs::path& card, const std::string& path) {
        pkg_test::Result r = card_tool("rm " + quote(card) + " " + path);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    void edit_text(const fs::path& file, const std::string& from, const std::string& to) {
        std::vector<uint8_t> bytes = pkg_test::read_file(file);
        std::string text(bytes.begin(), bytes.end());
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), to);
        pkg_test::write_text(file, text);
    }
};

// The run ended in the Error stage with `message` and "#[stage-percent" starting as `where`.
void expect_failure(
    const UpdateOutcome& outcome, const std::string& message, const std::string& where) {
    EXPECT_FALSE(outcome.reset_requested);
    EXPECT_FALSE(outcome.crashed()) << outcome.log;
    ASSERT_FALSE(outcome.reports.empty()) << outcome.log;
    const Report& last = outcome.reports.back();
    EXPECT_TRUE(last.failed);
    EXPECT_EQ(last.status.substr(0, last.status.find('\n')), message) << outcome.log;
    EXPECT_EQ(last.status.substr(last.status.find('\n') + 1, where.size()), where) << last.status;
    EXPECT_TRUE(outcome.chip.running_firmware) << "the SiWx917 is reset into its firmware";
}

auto at_stage(int stage, int min_percent = 0) {
    return [stage, min_percent](const std::vector<Report>& reports) {
        return !reports.empty() && reports.back().stage == stage &&
               reports.back().stage_percent >= min_percent;
    };
}

void silence(sim::SdCard& card, sim::FlashModel&, sim::Siwx917&) {
    card.set_silent(true);
}

TEST_F(UpdateErrors, ManifestStageRows) {
    struct Case {
        const char* name;
        std::function<void(UpdateErrors&, const fs::path& package, const fs::path& card)> before;
        bool edit_package; // before runs on the package before it is installed
        const char* message;
        const char* where;
    };
    const std::vector<Case> cases = {
        {"no pointer file",
         [](UpdateErrors& t, const fs::path&, const fs::path& card) {
             t.rm(card, "/ext/.sys_update.txt");
         },
         false,
         "Wrong Updater HW",
         "#[1-13]"},
        {"pointer names no manifest",
         [](UpdateErrors& t, const fs::path&, const fs::path& card) {
             t.rm(card, "/ext/update/pkg/update.json");
         },
         false,
         "Manifest pointer error",
         "#[1-20]"},
        {"manifest is no JSON",
         [](UpdateErrors& t, const fs::path& package, const fs::path&) {
             t.edit_text(package / "update.json", "{", "[");
         },
         true,
         "Manifest load error",
         "#[1-30]"},
        {"stage CRC mismatch",
         [](UpdateErrors&, const fs::path& package, const fs::path&) {
             std::vector<uint8_t> stage = pkg_test::read_file(package / "updater.bin");
             stage[100] ^= 1;
             pkg_test::write_file(package / "updater.bin", stage);
         },
         true,
         "Manifest load error",
         "#[1-30]"},
        {"manifest version 2",
         [](UpdateErrors& t, const fs::path& package, const fs::path&) {
             t.edit_text(package / "update.json", "\"version\":\t1", "\"version\":\t2");
         },
         true,
         "Wrong package version",
         "#[1-40]"},
        {"no DFU file",
         [](UpdateErrors& t, const fs::path&, const fs::path& card) {
             t.rm(card, "/ext/update/pkg/firmware.dfu");
         },
         false,
         "No DFU file",
         "#[1-60]"},
        {"no application image",
         [](UpdateErrors& t, const fs::path&, const fs::path& card) {
             t.rm(card, "/ext/update/pkg/app_fw.rps");
         },
         false,
         "No Radio file",
         "#[1-70]"},
        {"no radio image",
         [](UpdateErrors& t, const fs::path&, const fs::path& card) {
             t.rm(card, "/ext/update/pkg/radio_fw.rps");
         },
         false,
         "No Radio file",
         "#[1-80]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir() / "pkg");
        fs::path package = build("pkg", full_inputs());
        if (c.edit_package)
            c.before(*this, package, {});
        fs::path card = new_card(std::string(c.name) + ".img");
        install(card, package);
        if (!c.edit_package)
            c.before(*this, package, card);
        UpdateOutcome outcome = run_update(card.string());
        expect_failure(outcome, c.message, c.where);
        EXPECT_TRUE(outcome.chip.runs.empty());
        fs::remove(card);
    }
}

TEST_F(UpdateErrors, TargetMismatch) {
    PackageInputs inputs = full_inputs();
    inputs.target = 9;
    fs::path card = card_with(build("pkg", inputs));
    expect_failure(run_update(card.string()), "HW Target mismatch", "#[1-50]");
}

TEST_F(UpdateErrors, DfuFileRows) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>(std::vector<uint8_t>)> damage;
        const char* message;
        const char* where;
    };
    const std::vector<Case> cases = {
        {"one byte changed",
         [](std::vector<uint8_t> f) {
             f[5000] ^= 0x10;
             return f;
         },
         "DFU file CRC mismatch",
         "#[2-99]"},
        {"foreign vendor",
         [](std::vector<uint8_t> f) {
             return dfuse_file(
                 {{0x08000000, std::vector<uint8_t>(f.begin() + 293, f.end() - 16)}}, 0x1234);
         },
         "DFU file CRC mismatch",
         "#[2-99]"},
        {"element off a page start",
         [](std::vector<uint8_t> f) {
             return dfuse_file({{0x08000100, std::vector<uint8_t>(f.begin() + 293, f.end() - 16)}});
         },
         "Flash write error",
         "#[3-0]"},
        // Refused by the element walk before anything is written.
        {"two elements write the same page",
         [](std::vector<uint8_t> f) {
             std::vector<uint8_t> data(f.begin() + 293, f.end() - 16);
             return dfuse_file({{0x08000000, data}, {0x08000000, pkg_test::random_bytes(9000, 8)}});
         },
         "Flash write error",
         "#[3-0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir() / "pkg");
        fs::path package = build("pkg", full_inputs());
        pkg_test::write_file(
            package / "firmware.dfu", c.damage(pkg_test::read_file(package / "firmware.dfu")));
        fs::path card = card_with(package);
        UpdateOutcome outcome = run_update(card.string());
        expect_failure(outcome, c.message, c.where);
        EXPECT_TRUE(outcome.chip.runs.empty()) << "later groups do not run";
        fs::remove(card);
    }
}

// Bootloader starts of the SiWx917 model: the radio image is installed at the first one, the
// application image at the next (when the radio's went through at once).
// The chip stops answering the upload's packets.
sim::Siwx917Faults upload_refused() {
    sim::Siwx917Faults faults;
    faults.silent.insert(sim::Siwx917Prompt::Ack);
    return faults;
}

sim::Siwx917Faults install_refused() {
    sim::Siwx917Faults faults;
    faults.install_fails = true;
    return faults;
}

// The chip falls into a print loop at a point of the dialogue and never leaves it.
sim::Siwx917Faults babbling_from(sim::Siwx917Prompt prompt) {
    sim::Siwx917Faults faults;
    faults.babble_at = prompt;
    return faults;
}

TEST_F(UpdateErrors, CoprocessorRows) {
    struct Case {
        const char* name;
        int image; // 1 radio, 0 application
        sim::Siwx917Faults faults;
        const char* message;
        const char* where;
    };
    const std::vector<Case> cases = {
        {"radio upload", 1, upload_refused(), "Stack install: wait failed", "#[5-3"},
        {"radio install", 1, install_refused(), "Failed to start C2", "#[6-"},
        {"application upload", 0, upload_refused(), "917 FW write: error", "#[7-"},
        {"application install", 0, install_refused(), "917 FW write: error", "#[8-"},
        {"application menu in a print loop",
         0,
         babbling_from(sim::Siwx917Prompt::MenuAgain),
         "917 FW write: error",
         "#[7-"},
        {"application upload in a print loop",
         0,
         babbling_from(sim::Siwx917Prompt::Ack),
         "917 FW write: error",
         "#[7-"},
        {"application install in a print loop",
         0,
         babbling_from(sim::Siwx917Prompt::Installing),
         "917 FW write: error",
         "#[8-"},
    };
    fs::path package = build("pkg", full_inputs());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path card = card_with(package);
        UpdateSetup setup;
        setup.chip_setup = [&](sim::Siwx917& chip) {
            // A quick install result, inside the first 10 % of the install time-out.
            chip.config().install_us = 1'000'000;
            // The radio image is installed at the chip's first bootloader start, the
            // application image at the next. A radio upload that fails must have gone past 10 %
            // to be told from a chip that never answered: its third attempt is cut off at 30 %.
            const unsigned first = c.image == 1 ? 1 : 2;
            const bool late = c.image == 1 && c.faults.silent.count(sim::Siwx917Prompt::Ack);
            for (unsigned start = first; start < first + (late ? 2 : 3); start++)
                chip.set_faults_for_start(start, c.faults);
        };
        if (c.image == 1 && c.faults.silent.count(sim::Siwx917Prompt::Ack)) {
            setup.pause_when = at_stage(UpdateTaskStage917RadioWrite, 30);
            setup.on_pause = [](sim::SdCard&, sim::FlashModel&, sim::Siwx917& chip) {
                chip.set_faults_for_start(3, upload_refused());
            };
        }
        UpdateOutcome outcome = run_update(card.string(), setup);
        expect_failure(outcome, c.message, c.where);
        // Three attempts at falling line speeds, and nothing after them.
        std::vector<int> ratios;
        for (const SlRun& run : outcome.chip.runs) {
            if (run.stack_image == (c.image == 1))
                ratios.push_back(run.baud_throttle_ratio);
        }
        if (c.image == 0) {
            EXPECT_TRUE(outcome.chip.runs.front().stack_image) << "the radio image goes first";
        }
        EXPECT_EQ(ratios, (std::vector<int>{0, 1, 2}));
        std::string name = c.image ? "917 NWP" : "917 FW";
        EXPECT_NE(
            outcome.messages("UpdateTask").find(name + " update failed after all retries"),
            std::string::npos);
        EXPECT_EQ(card_tree(card).count("a.txt"), 0u) << "no resources after the failure";
        fs::remove(card);
    }
}

TEST_F(UpdateErrors, ApplicationImageSucceedingAtTheThirdAttempt) {
    fs::path card = card_with(build("pkg", full_inputs()));
    UpdateSetup setup;
    setup.chip_setup = [](sim::Siwx917& chip) {
        chip.set_faults_for_start(2, upload_refused());
        chip.set_faults_for_start(3, upload_refused());
    };
    UpdateOutcome outcome = run_update(card.string(), setup);
    EXPECT_TRUE(outcome.reset_requested) << outcome.log;
    std::string log = outcome.messages("UpdateTask");
    EXPECT_NE(log.find("917 FW update attempt 1 failed"), std::string::npos) << log;
    EXPECT_NE(log.find("917 FW update attempt 2 failed"), std::string::npos) << log;
    EXPECT_NE(
        log.find("Attempt 3/3 for 917 FW update (baud_throttle_ratio: 2)"), std::string::npos);
    EXPECT_NE(log.find("917 FW flashed"), std::string::npos);
    ASSERT_EQ(outcome.chip.runs.size(), 4u); // one radio run, three application runs
    EXPECT_EQ(outcome.chip.runs[3].baud_throttle_ratio, 2);
    EXPECT_EQ(outcome.chip.installed[0], pkg_test::read_file(dir() / "app.rps"));
}

TEST_F(UpdateErrors, CardFailingMidUpdate) {
    struct Case {
        const char* name;
        std::function<bool(const std::vector<Report>&)> when;
        bool old_resources;
        const char* message;
        const char* where;
    };
    const std::vector<Case> cases = {
        {"before the DFU file opens",
         at_stage(kStageValidateDfu),
         false,
         "Failed to open DFU file",
         "#[2-0]"},
        {"during the DFU CRC pass",
         at_stage(kStageValidateDfu, 30),
         false,
         "DFU file read error",
         "#[2-"},
        {"during the file clean-up", at_stage(kStageFileCleanup, 20), true, "SD I/O error", "#[9-"},
        {"during the folder clean-up", at_stage(kStageDirCleanup), true, "SD I/O error", "#[10-"},
        {"before the archive opens",
         at_stage(kStage917Install, 100),
         false,
         "SD I/O error",
         "#[11-0]"},
    };
    fs::path package = build("pkg", full_inputs());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path card = card_with(package, c.old_resources);
        UpdateSetup setup;
        setup.pause_when = c.when;
        setup.on_pause = silence;
        expect_failure(run_update(card.string(), setup), c.message, c.where);
        fs::remove(card);
    }
}

// A bit of the firmware lost between programming and the compare pass: the flash no longer holds
// what the file describes.
TEST_F(UpdateErrors, FlashThatLosesABitFailsTheCompare) {
    fs::path package = build("pkg", full_inputs());
    fs::path card = card_with(package);
    fs::path flash = dir() / "flash.bin";
    UpdateSetup setup;
    setup.pause_when = at_stage(UpdateTaskStageFlashValidate);
    setup.on_pause = [&](sim::SdCard&, sim::FlashModel& model, sim::Siwx917&) {
        ASSERT_TRUE(model.save(flash.string()));
        std::vector<uint8_t> image = pkg_test::read_file(flash);
        image[100] ^= 0x01;
        pkg_test::write_file(flash, image);
        ASSERT_TRUE(model.load(flash.string()));
    };
    expect_failure(run_update(card.string(), setup), "Flash compare error", "#[4-");
}

TEST_F(UpdateErrors, DamagedArchive) {
    fs::path package = build("pkg", full_inputs());
    std::vector<uint8_t> tar = pkg_test::read_file(package / "resources.tar");
    // The header after the manifest's (whose text takes one block): its checksum field.
    tar[1024 + 148] ^= 0x01;
    pkg_test::write_file(package / "resources.tar", tar);
    fs::path card = card_with(package);
    expect_failure(run_update(card.string()), "SD I/O error", "#[11-");
}

} // namespace
} // namespace worker_test
