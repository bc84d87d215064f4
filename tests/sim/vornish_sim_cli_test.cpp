// vornish-sim as a release gate runs it: the exit status for each outcome, the JSON report with
// its stage table, a power cut and the boot after it, the plain log, and a small power-cut
// campaign of the bundled package, sharded and merged.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <memory>
#include <set>

#include "pkg_test_support.h"

namespace {

namespace fs = std::filesystem;
using pkg_test::quote;

const fs::path kPackage = VORNISH_DEFAULT_PACKAGE;

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

Json read_json(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return Json(cJSON_Parse(text.c_str()), cJSON_Delete);
}

double number(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsNumber(item) ? item->valuedouble : -1;
}

std::string text(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : "";
}

class VornishSim : public pkg_test::ScratchTest {
  protected:
    pkg_test::Result sim(const std::string& arguments) {
        return pkg_test::run(
            "cd " + quote(dir()) + " && " + quote(VORNISH_SIM_EXE) + " " + arguments);
    }
    // A card image with the bundled package on it, made by the run itself.
    std::string packaged(const std::string& card) {
        return "--card " + card + " --package " + quote(kPackage);
    }
};

TEST_F(VornishSim, ExitStatusIsTheOutcome) {
    ASSERT_EQ(
        pkg_test::run(
            quote(VORNISH_CARD_EXE) + " create " + quote(dir() / "empty.img") + " --size 400M")
            .status,
        0);
    struct Case {
        const char* what;
        std::string arguments;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"applied", packaged("a.img"), 0, "outcome: reset requested"},
        {"install fails",
         packaged("b.img") + " --fault siwx917-install-fails",
         1,
         "outcome: update failed in stage 13: Failed to start C2"},
        // The cause behind the screen's text is the firmware's own last Error line.
        {"no pointer file",
         "--card empty.img",
         1,
         "cause: Updater: Ptr open failed: /ext/.sys_update.txt"},
        {"a fault it does not know", packaged("c.img") + " --fault card-on-fire", 2, "not a fault"},
        {"a fault time that is no number", "--fault card-pulled@soon", 2, "card-pulled@MS"},
        {"a cut at no time", "--cut-power-at 0", 2, "positive number"},
        {"time runs out", packaged("d.img") + " --run-for 1", 3, "outcome: no outcome"},
        {"power cut", packaged("e.img") + " --cut-power-at 2000", 5, "outcome: power cut"},
    };
    for (const Case& c : cases) {
        pkg_test::Result r = sim(c.arguments);
        EXPECT_EQ(r.status, c.status)
            << c.what << "\n"
            << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what;
    }
}

TEST_F(VornishSim, CtrlCStillPrintsTheSummary) {
    ASSERT_EQ(
        pkg_test::run(
            quote(VORNISH_CARD_EXE) + " create " + quote(dir() / "a.img") + " --size 1G && " +
            quote(VORNISH_PKG_EXE) + " install " + quote(dir() / "a.img") + " " + quote(kPackage))
            .status,
        0);
    // Paced, so that the signal comes while the update runs, wherever it comes.
    pkg_test::Result r = pkg_test::run(
        "cd " + quote(dir()) + " && (" + quote(VORNISH_SIM_EXE) +
        " --card a.img --pace & sleep 1; kill -INT $!; wait $!)");
    EXPECT_EQ(r.status, 130) << r.out;
    EXPECT_NE(r.out.find("outcome: interrupted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("of virtual time in"), std::string::npos) << r.out;
}

TEST_F(VornishSim, JsonCarriesTheOutcomeAndTheStageTable) {
    pkg_test::Result r =
        sim(packaged("a.img") + " --flash flash.bin --siwx917-images images --json run.json");
    ASSERT_EQ(r.status, 0) << r.out;
    Json json = read_json(dir() / "run.json");
    ASSERT_TRUE(json);
    EXPECT_EQ(text(json.get(), "outcome"), "applied");
    EXPECT_EQ(number(json.get(), "exit_status"), 0);
    EXPECT_EQ(text(json.get(), "final_stage_text"), "Restarting...");
    EXPECT_EQ(number(json.get(), "overall_percent"), 99);
    EXPECT_GT(number(json.get(), "peak_heap_bytes"), 0);
    // The CPU works for part of the update and waits for the wire, the flash and the chip for
    // the rest.
    EXPECT_GT(number(json.get(), "cpu_busy_s"), 0.1 * number(json.get(), "virtual_s"));
    EXPECT_LT(number(json.get(), "cpu_busy_s"), 0.9 * number(json.get(), "virtual_s"));
    pkg_test::Result flash_sum = pkg_test::run("sha256sum " + quote(dir() / "flash.bin"));
    EXPECT_EQ(flash_sum.out.substr(0, 64), text(json.get(), "flash_sha256"));
    const cJSON* images = cJSON_GetObjectItemCaseSensitive(json.get(), "siwx917_images");
    ASSERT_EQ(cJSON_GetArraySize(images), 2);
    const cJSON* image = nullptr;
    cJSON_ArrayForEach(image, images) {
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(image, "valid")));
        std::string file =
            text(image, "type") + "_" + std::to_string((int)number(image, "slot")) + ".rps";
        pkg_test::Result sum = pkg_test::run("sha256sum " + quote(dir() / "images" / file));
        EXPECT_EQ(sum.out.substr(0, 64), text(image, "sha256")) << file;
    }
    // Stages in order of their virtual time, each after the last; the flash, wire and card
    // figures a floor under what the stage took.
    const cJSON* stages = cJSON_GetObjectItemCaseSensitive(json.get(), "stages");
    std::set<std::string> limited;
    double end = 0;
    const cJSON* stage = nullptr;
    cJSON_ArrayForEach(stage, stages) {
        double start = number(stage, "start_s"), took = number(stage, "duration_s");
        EXPECT_GE(start, end - 1e-5) << text(stage, "name");
        EXPECT_GT(took, 0) << text(stage, "name");
        end = start + took;
        if (cJSON_GetObjectItemCaseSensitive(stage, "limit_s")) {
            limited.insert(text(stage, "name"));
            EXPECT_LE(number(stage, "limit_s"), took) << text(stage, "name");
        }
    }
    EXPECT_NEAR(end, number(json.get(), "virtual_s"), 0.01);
    for (const char* name : {"FlashWrite", "917RadioWrite", "917Write", "ResourcesFileUnpack"})
        EXPECT_TRUE(limited.count(name)) << name;
    // The same table for a person, after the summary.
    EXPECT_NE(r.out.find("FlashWrite"), std::string::npos);
}

TEST_F(VornishSim, BootsAgainOnWhatAPowerCutLeft) {
    const std::string files =
        " --flash f.bin --bkpsram b.bin --siwx917-state chip.state --json run.json";
    pkg_test::Result whole = sim(packaged("b.img") + " --json whole.json");
    ASSERT_EQ(whole.status, 0) << whole.out;
    Json reference = read_json(dir() / "whole.json");
    // Halfway through the network processor's upload, as the uninterrupted run timed it: its slot
    // is left written part of the way.
    double cut_ms = 0;
    const cJSON* stage = nullptr;
    cJSON_ArrayForEach(stage, cJSON_GetObjectItemCaseSensitive(reference.get(), "stages")) {
        if (text(stage, "name") == "917RadioWrite")
            cut_ms = 1000 * (number(stage, "start_s") + number(stage, "duration_s") / 2);
    }
    ASSERT_GT(cut_ms, 0) << whole.out;
    pkg_test::Result cut =
        sim(packaged("a.img") + files + " --cut-power-at " + std::to_string(cut_ms));
    ASSERT_EQ(cut.status, 5) << cut.out;
    std::ifstream state(dir() / "chip.state", std::ios::binary);
    std::string header, slot;
    std::getline(state, header);
    std::getline(state, slot);
    EXPECT_EQ(slot.rfind("slot nwp 0 invalid ", 0), 0u) << slot;
    Json cut_json = read_json(dir() / "run.json");
    EXPECT_EQ(text(cut_json.get(), "outcome"), "power cut");
    EXPECT_EQ(number(cut_json.get(), "exit_status"), 5);

    pkg_test::Result again = sim("--card a.img" + files);
    ASSERT_EQ(again.status, 0) << again.out;
    Json recovered = read_json(dir() / "run.json");
    EXPECT_EQ(text(recovered.get(), "flash_sha256"), text(reference.get(), "flash_sha256"));
    char* a =
        cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(recovered.get(), "siwx917_images"));
    char* b =
        cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(reference.get(), "siwx917_images"));
    EXPECT_STREQ(a, b);
    cJSON_free(a);
    cJSON_free(b);
}

TEST_F(VornishSim, PlainLogHasNoColourAndUnixLineEnds) {
    // No card: the boot's log lines and the summary.
    pkg_test::Result coloured = sim("--run-for 0.5");
    pkg_test::Result plain_again = sim("--run-for 0.5 --plain");
    EXPECT_NE(coloured.out.find('\x1b'), std::string::npos);
    EXPECT_NE(coloured.out.find('\r'), std::string::npos);
    EXPECT_EQ(plain_again.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(plain_again.out.find('\r'), std::string::npos);
    EXPECT_NE(plain_again.out.find("[I][Vornish] Boot mode 0\n"), std::string::npos);
}

TEST_F(VornishSim, CampaignOfTheBundledPackageRecoversFromEveryCut) {
    pkg_test::Result whole =
        sim("campaign --package " + quote(kPackage) + " --cuts 4 --seed 11 --jobs 2 --out whole");
    ASSERT_EQ(whole.status, 0) << whole.out;
    EXPECT_NE(whole.out.find("campaign: 4 cuts, 4 clean"), std::string::npos) << whole.out;
    EXPECT_TRUE(fs::exists(dir() / "whole" / "cuts.png"));
    EXPECT_FALSE(fs::exists(dir() / "whole" / "work"));
    for (const char* shard : {"0/2", "1/2"}) {
        pkg_test::Result r =
            sim("campaign --package " + quote(kPackage) + " --cuts 4 --seed 11 --jobs 1 --shard " +
                shard + " --out s" + std::string(shard, 1));
        ASSERT_EQ(r.status, 0) << r.out;
    }
    pkg_test::Result merged = sim("campaign merge --out merged s0/report.json s1/report.json");
    ASSERT_EQ(merged.status, 0) << merged.out;
    auto cuts = [](const Json& report) {
        std::vector<std::pair<double, std::string>> out;
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(report.get(), "entries")) {
            EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(entry, "clean")));
            out.emplace_back(number(entry, "cycle"), text(entry, "stage_name"));
        }
        return out;
    };
    Json report = read_json(dir() / "whole" / "report.json");
    ASSERT_EQ(cuts(report).size(), 4u);
    EXPECT_EQ(cuts(read_json(dir() / "merged" / "report.json")), cuts(report));
    // Each entry's command reproduces its cut: the power goes at that moment, the next boot
    // finishes the update.
    const cJSON* first =
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(report.get(), "entries"), 0);
    pkg_test::Result again =
        pkg_test::run("cd " + quote(dir()) + " && (" + text(first, "command") + ")");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("outcome: power cut"), std::string::npos);
    EXPECT_NE(again.out.find("outcome: reset requested"), std::string::npos);
}

TEST_F(VornishSim, CampaignRefusesWhatItCannotRun) {
    EXPECT_EQ(sim("campaign --cuts 3").status, 2);
    EXPECT_EQ(sim("campaign --package " + quote(kPackage)).status, 2);
    EXPECT_EQ(sim("campaign --package " + quote(kPackage) + " --cuts 2 --shard 2/2").status, 2);
    pkg_test::write_text(dir() / "bad.json", "{\"entries\": 3}");
    EXPECT_EQ(sim("campaign merge bad.json").status, 2);
}

} // namespace
