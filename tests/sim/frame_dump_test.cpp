// vornish-sim's frame dump: one PNG a panel for each change, named by panel and virtual time.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "frame_dump.h"
#include "machine.h"

namespace {

std::set<std::string> files_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(FrameDump, WritesEachPanelWhenItChangesOnlyNamedByVirtualTime) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "vornish_frame_dump_test";
    std::filesystem::remove_all(dir);
    sim::Machine machine;
    sim::DisplayBoard displays = sim::attach_display_board(machine);
    vornish_sim::FrameDump dump((dir / "frames").string());
    ASSERT_TRUE(dump.ok());

    // The first look shows both dark panels; looks at unchanged panels write nothing.
    EXPECT_TRUE(dump.sample(displays, 12345));
    EXPECT_TRUE(dump.sample(displays, 12346));
    EXPECT_TRUE(dump.sample(displays, 99999));
    EXPECT_EQ(
        files_in(dir / "frames"),
        (std::set<std::string>{"back-000012345ms.png", "front-000012345ms.png"}));
    EXPECT_GT(std::filesystem::file_size(dir / "frames" / "back-000012345ms.png"), 0u);
    // Dark panels are no key moment, whatever the log says: there is no sheet to write.
    dump.follow_log("5 \x1b[0;32m[I][UpdWorker] \x1b[0mStage 3\r\n");
    EXPECT_TRUE(dump.sample(displays, 100000));
    EXPECT_FALSE(dump.write_sheet());
    std::filesystem::remove_all(dir);
}

} // namespace
