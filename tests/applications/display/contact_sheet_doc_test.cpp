// The contact sheet the top-level README shows (docs/contact-sheet.png) is what vornish-sim's
// --frames makes of the bundled package's update with the firmware as it is now. Pixels are
// compared, not file bytes, so another PNG encoder does not matter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "frame_png.h"

namespace fs = std::filesystem;

namespace {

sim::FramePicture read_png(const fs::path& path) {
    sim::FramePicture picture;
    std::string error;
    EXPECT_TRUE(sim::frame_png_read(path.string(), &picture, &error)) << path << ": " << error;
    return picture;
}

TEST(ContactSheetDoc, CommittedSheetIsWhatTheBundledPackagesRunShows) {
    std::string pattern = (fs::temp_directory_path() / "vornish_contact_sheet_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // As ./run.sh runs it: a fresh card holding the package, a fresh flash.
    std::string command =
        std::string("'") + VORNISH_SIM_EXE + "' --card '" + (dir / "card.img").string() +
        "' --package '" + VORNISH_DEFAULT_PACKAGE + "' --flash '" + (dir / "flash.bin").string() +
        "' --frames '" + (dir / "frames").string() + "' >'" + (dir / "log.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream log(dir / "log.txt");
    std::string text(std::istreambuf_iterator<char>(log), {});
    if (text.find("(dirty)") != std::string::npos) {
        fs::remove_all(dir);
        // The version record's first log line grows by " (dirty)", which moves the whole
        // update's timing and so the moments the sheet shows; it is made from a clean build.
        GTEST_SKIP() << "the firmware was built from a tree with local changes; the committed "
                        "sheet is a clean build's (commit, configure again, then compare)";
    }
    sim::FramePicture made = read_png(dir / "frames" / "contact-sheet.png");
    sim::FramePicture committed =
        read_png(fs::path(VORNISH_SOURCE_DIR) / "docs" / "contact-sheet.png");
    fs::remove_all(dir);
    EXPECT_EQ(made.w, committed.w);
    EXPECT_EQ(made.h, committed.h);
    EXPECT_TRUE(made.rgb == committed.rgb)
        << "docs/contact-sheet.png is out of date: ./run.sh && cp "
           "build/sim/frames/contact-sheet.png docs/";
}

} // namespace
