// Resource packages of many small files, each installed with vornish-pkg on a fresh card and
// applied by the updater service with the whole firmware running. Every file is a few card
// transfers, and the packages differ in how many files they hold, how large and in how many
// folders, so that across the table the transfers meet the other services' turns on the CPU at
// many different points (the driver's own test sweeps every point of one transfer). Every package
// must be applied, whole.
#include <gtest/gtest.h>

#include <string>

#include "update_board.h"
#include "update_package.h"

namespace worker_test {
namespace {

struct SmallFiles {
    uint32_t files;
    uint32_t folders;
    uint32_t seed;
};

void PrintTo(const SmallFiles& c, std::ostream* os) {
    *os << c.files << " files in " << c.folders << " folders, seed " << c.seed;
}

// Files of 100 bytes to 4 KiB, spread over the folders.
Tree small_files(const SmallFiles& c) {
    Tree tree;
    uint32_t x = c.seed * 2654435761u + 1;
    auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 8; };
    for (uint32_t i = 0; i < c.files; i++) {
        uint32_t size = 100 + next() % (4096 - 100 + 1);
        std::string name = "f" + std::to_string(i % c.folders) + "/r" + std::to_string(i) + ".bin";
        tree[name] = pkg_test::random_bytes(size, c.seed * 100000 + i);
    }
    return tree;
}

class UpdateSmallFiles : public PackageTest, public testing::WithParamInterface<SmallFiles> {};

TEST_P(UpdateSmallFiles, EveryPackageIsApplied) {
    const SmallFiles& c = GetParam();
    PackageInputs inputs;
    inputs.resources = resource_tree("res", small_files(c));
    fs::path card = new_card();
    install(card, build("pkg", inputs));
    UpdateSetup setup;
    setup.service = true;
    setup.limit_ms = 120000; // a few seconds when it works
    UpdateOutcome outcome = run_update(card.string(), setup);
    ASSERT_TRUE(outcome.reset_requested) << outcome.last_status() << "\n"
                                         << outcome.messages("KovaHalSDMMC");
    EXPECT_FALSE(outcome.crashed()) << outcome.log;
    Tree on_card = card_tree(card);
    Tree expected = host_tree(inputs.resources);
    size_t missing = 0;
    for (const auto& [path, data] : expected)
        missing += on_card.count(path) == 0 || on_card.at(path) != data;
    EXPECT_EQ(missing, 0u) << "of " << expected.size() << " files and folders";
}

INSTANTIATE_TEST_SUITE_P(
    Packages,
    UpdateSmallFiles,
    testing::Values(
        SmallFiles{120, 5, 1},
        SmallFiles{200, 9, 2},
        SmallFiles{260, 13, 3},
        SmallFiles{330, 17, 4},
        SmallFiles{450, 29, 6},
        SmallFiles{600, 47, 8},
        SmallFiles{800, 60, 10}));

} // namespace
} // namespace worker_test
