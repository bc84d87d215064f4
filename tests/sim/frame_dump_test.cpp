// vornish-sim's frame dump: one PNG a panel for each change, named by panel and virtual time; a
// folder holding another run's pictures is refused unless they are to be replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "frame_dump.h"
#include "machine.h"
#include "temp_dir.h"

namespace {

std::set<std::string> files_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(FrameDump, WritesEachPanelWhenItChangesOnlyNamedByVirtualTime) {
    test::TempDir dir("vornish_frame_dump");
    sim::Machine machine;
    sim::DisplayBoard displays = sim::attach_display_board(machine);
    vornish_sim::FrameDump dump((dir.path() / "frames").string(), false);
    ASSERT_TRUE(dump.ok()) << dump.problem();

    // The first look shows both dark panels; looks at unchanged panels write nothing.
    EXPECT_TRUE(dump.sample(displays, 12345));
    EXPECT_TRUE(dump.sample(displays, 12346));
    EXPECT_TRUE(dump.sample(displays, 99999));
    EXPECT_EQ(
        files_in(dir.path() / "frames"),
        (std::set<std::string>{"back-000012345ms.png", "front-000012345ms.png"}));
    EXPECT_GT(std::filesystem::file_size(dir.path() / "frames" / "back-000012345ms.png"), 0u);
    // Dark panels are no key moment, whatever the log says: there is no sheet to write.
    dump.follow_log("5 \x1b[0;32m[I][UpdWorker] \x1b[0mStage 3\r\n", 99999);
    EXPECT_TRUE(dump.sample(displays, 100000));
    EXPECT_FALSE(dump.finish());
}

// The pictures of one run are never mixed with another's: such a folder is refused, and replacing
// removes those pictures only.
TEST(FrameDump, AFolderHoldingAnotherRunsPicturesIsRefusedUnlessReplaced) {
    test::TempDir dir("vornish_frame_dump");
    for (const char* name :
         {"back-000000321ms.png", "front-000001000ms.png", "contact-sheet.png", "notes.txt"})
        std::ofstream(dir.path() / name) << "x";
    vornish_sim::FrameDump refused(dir.path().string(), false);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(
        refused.problem().find("holds the pictures of another run (3 files)"), std::string::npos)
        << refused.problem();
    EXPECT_EQ(files_in(dir.path()).size(), 4u) << "a refusal removes nothing";
    vornish_sim::FrameDump replacing(dir.path().string(), true);
    EXPECT_TRUE(replacing.ok()) << replacing.problem();
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"notes.txt"}));
    // Files that merely resemble the names stay.
    std::ofstream(dir.path() / "back-notes.png") << "x";
    EXPECT_TRUE(vornish_sim::FrameDump(dir.path().string(), false).ok());
}

} // namespace
