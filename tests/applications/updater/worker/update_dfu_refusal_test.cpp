// DfuSe files from an outside writer (tests/lib/toolbox/update_lib/dfu/make_dfuse.py, written
// from the format alone) that the device cannot write whole: the update ends in the flash
// stage's error with the flash byte for byte as it was, and `vornish-pkg verify` says so with
// the device's own reason. The same writer's good file is written, so the board can tell.
#include <gtest/gtest.h>

#include <fstream>

#include "update_board.h"
#include "update_package.h"

namespace worker_test {
namespace {

using pkg_test::quote;

constexpr uint32_t kBase = 0x08000000, kPage = 8192;

struct Piece {
    uint32_t address;
    std::vector<uint8_t> data;
};

// The outside writer's file of one target per entry of `targets`.
std::vector<uint8_t>
outside_dfuse(const fs::path& dir, const std::vector<std::vector<Piece>>& targets) {
    std::string json = "{\"targets\": [";
    int n = 0;
    for (size_t t = 0; t < targets.size(); t++) {
        json += std::string(t ? ", " : "") + "{\"name\": \"Internal Flash\", \"elements\": [";
        for (size_t e = 0; e < targets[t].size(); e++) {
            fs::path data = dir / ("piece" + std::to_string(n++) + ".bin");
            pkg_test::write_file(data, targets[t][e].data);
            json += std::string(e ? ", " : "") +
                    "{\"address\": " + std::to_string(targets[t][e].address) + ", \"data\": \"" +
                    data.string() + "\"}";
        }
        json += "]}";
    }
    json += "]}";
    pkg_test::write_text(dir / "layout.json", json);
    const fs::path script =
        fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
        "lib/toolbox/update_lib/dfu/make_dfuse.py";
    pkg_test::Result r = pkg_test::run(
        "python3 " + quote(script) + " " + quote(dir / "layout.json") + " " +
        quote(dir / "outside.dfu"));
    EXPECT_EQ(r.status, 0) << r.out;
    return pkg_test::read_file(dir / "outside.dfu");
}

struct Case {
    const char* name;
    std::vector<std::vector<Piece>> targets;
    const char* device_line; // the start of the device's Error line (tag "DfuFile")
    uint16_t flash_size_kb = 4096;
};

class UpdateDfuRefusal : public PackageTest {
  protected:
    // A package whose firmware is the outside writer's file.
    fs::path package_with(const std::vector<std::vector<Piece>>& targets) {
        fs::remove_all(dir() / "pkg");
        pkg_test::write_file(dir() / "fw.bin", pkg_test::random_bytes(100, 1));
        PackageInputs inputs;
        inputs.dfu = dir() / "fw.bin@0x08000000";
        fs::path package = build("pkg", inputs);
        pkg_test::write_file(package / "firmware.dfu", outside_dfuse(dir(), targets));
        return package;
    }
};

TEST_F(UpdateDfuRefusal, AFileTheDeviceCannotWriteWholeLeavesTheFlashAsItWas) {
    const Piece first{kBase, pkg_test::random_bytes(3 * kPage + 5, 2)};
    auto with_first = [&](Piece second) {
        return std::vector<std::vector<Piece>>{{first, second}};
    };
    const std::vector<Case> cases = {
        {"second element off a page start",
         with_first({kBase + 8 * kPage + 0x100, pkg_test::random_bytes(100, 3)}),
         "Target 0: element 1 at 0x08010100, size 100: an element does not start"},
        {"second element beyond page 255",
         with_first({0x08200000, pkg_test::random_bytes(100, 3)}),
         "Target 0: element 1 at 0x08200000, size 100: an element reaches outside"},
        {"second element from page 255 into 256",
         with_first({kBase + 255 * kPage, pkg_test::random_bytes(kPage + 1, 3)}),
         "Target 0: element 1 at 0x081FE000, size 8193: an element reaches outside"},
        {"second element crossing the end of a 2 MB flash",
         with_first({kBase + 255 * kPage, pkg_test::random_bytes(kPage + 1, 3)}),
         "Target 0: element 1 at 0x081FE000, size 8193: an element lies partly",
         2048},
        {"second element crossing the start of the flash",
         with_first({kBase - 4 * kPage, pkg_test::random_bytes(4 * kPage + 1, 3)}),
         "Target 0: element 1 at 0x07FF8000, size 32769: an element lies partly"},
        {"second element sharing the first one's last page",
         with_first({kBase + 3 * kPage, pkg_test::random_bytes(10, 3)}),
         "Target 0: element 1 at 0x08006000 shares a flash page"},
        {"a target with no elements", {{}}, "Nothing to write"},
        {"only empty elements", {{{kBase, {}}}, {{kBase + kPage, {}}}}, "Nothing to write"},
        {"only elements outside the flash",
         {{{0x20000000, pkg_test::random_bytes(300, 4)},
           {0x08400000, pkg_test::random_bytes(9, 5)}}},
         "Nothing to write"},
    };
    // Old firmware all over the flash, so that any erase or write shows.
    const fs::path old_flash = dir() / "old_flash.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path package = package_with(c.targets);
        if (c.flash_size_kb == 4096) {
            pkg_test::Result verify = pkg_test::pkg("verify " + quote(package));
            EXPECT_EQ(verify.status, 1) << verify.out;
            EXPECT_NE(verify.out.find("FAIL firmware image"), std::string::npos) << verify.out;
            EXPECT_NE(
                verify.out.find("device: [E][DfuFile] " + std::string(c.device_line)),
                std::string::npos)
                << verify.out;
        }

        const std::vector<uint8_t> old = pkg_test::random_bytes(size_t(c.flash_size_kb) << 10, 6);
        pkg_test::write_file(old_flash, old);
        fs::path card = new_card();
        install(card, package);
        UpdateSetup setup;
        setup.flash_size_kb = c.flash_size_kb;
        setup.flash_file = old_flash.string();
        UpdateOutcome outcome = run_update(card.string(), setup);
        EXPECT_FALSE(outcome.reset_requested);
        EXPECT_FALSE(outcome.crashed()) << outcome.log;
        ASSERT_FALSE(outcome.reports.empty());
        EXPECT_EQ(outcome.last_status().rfind("Flash write error\n#[3-0]", 0), 0u)
            << outcome.last_status();
        EXPECT_EQ(outcome.flash_erases, 0u);
        EXPECT_TRUE(outcome.flash == old) << "the flash is left byte for byte as it was";
        EXPECT_NE(outcome.messages("DfuFile").find(c.device_line), std::string::npos)
            << outcome.log;
        fs::remove(card);
    }
}

// The outside writer's file that the device can write: two targets, elements out of order, one
// outside the flash passed over, one ending at the last page a page number reaches.
TEST_F(UpdateDfuRefusal, TheSameWritersGoodFileIsWritten) {
    const Piece a{kBase + 4 * kPage, pkg_test::random_bytes(kPage + 7, 7)};
    const Piece b{kBase, pkg_test::random_bytes(100, 8)};
    const Piece outside{0x20000000, pkg_test::random_bytes(50, 9)};
    const Piece last{kBase + 255 * kPage, pkg_test::random_bytes(kPage, 10)};
    fs::path card = new_card();
    install(card, package_with({{a, b}, {outside, last}}));
    UpdateOutcome outcome = run_update(card.string());
    EXPECT_TRUE(outcome.reset_requested) << outcome.log;
    for (const Piece* piece : {&a, &b, &last}) {
        const size_t offset = piece->address - kBase;
        EXPECT_TRUE(
            std::equal(piece->data.begin(), piece->data.end(), outcome.flash.begin() + offset))
            << std::hex << piece->address;
    }
    EXPECT_NE(
        outcome.messages("DfuFile").find("Update task address callback failed for element at "
                                         "0x20000000, size 50, skipping"),
        std::string::npos);
}

} // namespace
} // namespace worker_test
