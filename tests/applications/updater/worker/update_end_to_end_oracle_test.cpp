// A whole update on the simulated board, as a release ships it: a package from vornish-pkg
// (firmware from an arm-none-eabi-gcc ELF, both SiWx917 images, a resource tree) installed on a
// card over an older package's resources, applied by the updater service, judged by the flash
// contents, the images the SiWx917 received, the card's tree and fsck.exfat.
#include <gtest/gtest.h>

#include "update_board.h"
#include "update_package.h"

namespace worker_test {
namespace {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kPage = 8192;

class UpdateEndToEnd : public PackageTest {};

// The flash after programming `elements` over `before`: each page an element touches is erased
// and then holds the element's bytes from its start.
std::vector<uint8_t>
flash_after(std::vector<uint8_t> flash, const std::vector<pkg_test::DfuseElement>& elements) {
    for (const auto& element : elements) {
        uint32_t offset = element.address - kFlashBase;
        uint32_t pages = ((uint32_t)element.data.size() + kPage - 1) / kPage;
        std::fill(flash.begin() + offset, flash.begin() + offset + pages * kPage, 0xFF);
        std::copy(element.data.begin(), element.data.end(), flash.begin() + offset);
    }
    return flash;
}

// The card's tree without what is not resources: packages, the pointer file, the user's file and
// the services' own data folders.
Tree resources_only(Tree tree) {
    for (auto it = tree.begin(); it != tree.end();) {
        if (it->first.rfind("update/", 0) == 0 || it->first.rfind("apps_data/", 0) == 0 ||
            it->first == ".sys_update.txt" || it->first == "notes.txt")
            it = tree.erase(it);
        else
            ++it;
    }
    return tree;
}

TEST_F(UpdateEndToEnd, NewPackageOverAnOlderOneLeavesExactlyTheNewState) {
    fs::path card = new_card();

    // The older package, applied first: its resources and its manifest are what the card holds.
    PackageInputs old_inputs;
    old_inputs.dfu = firmware_elf("old_fw", 30000, 0x08040000, 1);
    old_inputs.resources = resource_tree(
        "old_res",
        {{"Readme.txt", {'o', 'l', 'd'}},
         {"fonts/old.bin", pkg_test::random_bytes(20000, 11)},
         {"fonts/shared/a.bin", pkg_test::random_bytes(3000, 12)},
         {"gone/x.txt", {'x'}},
         {"gone/deep/", {}},
         {"keep/", {}}});
    install(card, build("old", old_inputs));
    UpdateOutcome first = run_update(card.string());
    ASSERT_TRUE(first.reset_requested) << first.log;
    Tree old_state = resources_only(card_tree(card));
    ASSERT_EQ(old_state.erase("Manifest"), 1u);
    ASSERT_EQ(old_state, host_tree(old_inputs.resources));
    pkg_test::write_text(dir() / "notes.txt", "the user's own\n");
    pkg_test::Result put = card_tool(
        "put " + pkg_test::quote(card) + " " + pkg_test::quote(dir() / "notes.txt") + " /ext");
    ASSERT_EQ(put.status, 0) << put.out;

    // The new package: every group.
    pkg_test::write_file(dir() / "nwp.rps", pkg_test::random_bytes(60000, 21));
    pkg_test::write_file(dir() / "app.rps", pkg_test::random_bytes(25000, 22));
    Tree new_resources = {
        {"Readme.txt", {'n', 'e', 'w'}},
        {"fonts/new.bin", pkg_test::random_bytes(50000, 31)},
        {"icons/a/b/c.png", pkg_test::random_bytes(700, 32)},
        {"empty/", {}}};
    PackageInputs inputs;
    inputs.dfu = firmware_elf("new_fw", 40000, 0x08030100, 2);
    inputs.radio = dir() / "nwp.rps";
    inputs.app = dir() / "app.rps";
    inputs.resources = resource_tree("new_res", new_resources);
    fs::path package = build("new", inputs);
    install(card, package);

    // A flash that already holds something everywhere.
    std::vector<uint8_t> before = pkg_test::random_bytes(4u << 20, 40);
    pkg_test::write_file(dir() / "flash.bin", before);
    UpdateSetup setup;
    setup.service = true;
    setup.flash_file = (dir() / "flash.bin").string();
    UpdateOutcome outcome = run_update(card.string(), setup);

    EXPECT_EQ(outcome.result, sim::RunResult::Halted) << outcome.log;
    EXPECT_TRUE(outcome.reset_requested) << outcome.log;
    EXPECT_FALSE(outcome.crashed()) << outcome.log;

    std::vector<pkg_test::DfuseElement> elements = dfuse_elements_of(package / "firmware.dfu");
    ASSERT_EQ(elements.size(), 2u);
    std::vector<uint8_t> expected = flash_after(before, elements);
    ASSERT_EQ(outcome.flash.size(), expected.size());
    EXPECT_TRUE(outcome.flash == expected) << "flash differs from the DfuSe content";

    EXPECT_EQ(outcome.chip.installed[1], pkg_test::read_file(dir() / "nwp.rps"));
    EXPECT_EQ(outcome.chip.installed[0], pkg_test::read_file(dir() / "app.rps"));
    EXPECT_TRUE(outcome.chip.running_firmware) << "the SiWx917 is left running its firmware";

    Tree tree = card_tree(card);
    EXPECT_EQ(tree.count("notes.txt"), 1u) << "the user's file stays";
    Tree expected_tree = host_tree(inputs.resources);
    expected_tree["Manifest"] = {};
    Tree resources = resources_only(tree);
    resources["Manifest"] = {}; // its text is the tool's; that it is there is what counts
    EXPECT_EQ(resources, expected_tree);
    EXPECT_EQ(fsck_ext(card), "");

    // The service followed every stage to the end.
    std::string service = outcome.messages("UpdaterSrv");
    EXPECT_NE(service.find("Writing flash, update progress: "), std::string::npos) << service;
    EXPECT_NE(service.find("Restarting..., update progress: "), std::string::npos) << service;
}

} // namespace
} // namespace worker_test
