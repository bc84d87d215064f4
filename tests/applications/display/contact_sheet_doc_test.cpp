// The contact sheet the top-level README shows (docs/contact-sheet.png) is what vornish-sim's
// --frames makes of the bundled package's update with the firmware as it is now. Pixels are
// compared, not file bytes, so another PNG encoder does not matter.
#include <gtest/gtest.h>

#include <algorithm>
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
    if (text.find("Git Branch:\t\tmain\r\n") == std::string::npos) {
        fs::remove_all(dir);
        // The branch's name is in that line too: the committed sheet is main's.
        GTEST_SKIP() << "the firmware was built on a branch other than main; the committed sheet "
                        "is main's (a name of another length moves the whole update's timing)";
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

// The sheet is for people: every row carries a caption, a lit panel is drawn bright enough to
// read whatever its brightness setting, and the last row is the screen the run ended on.
TEST(ContactSheet, RowsAreCaptionedReadableAndEndOnTheLastScreen) {
    std::string pattern = (fs::temp_directory_path() / "vornish_contact_sheet_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    std::string command = std::string("'") + VORNISH_SIM_EXE + "' --card '" +
                          (dir / "card.img").string() + "' --package '" + VORNISH_DEFAULT_PACKAGE +
                          "' --frames '" + (dir / "frames").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    sim::FramePicture sheet = read_png(dir / "frames" / "contact-sheet.png");
    std::string last_back, last_front;
    for (const auto& entry : fs::directory_iterator(dir / "frames")) {
        std::string name = entry.path().filename().string();
        if (name.rfind("back-", 0) == 0)
            last_back = std::max(last_back, name);
        if (name.rfind("front-", 0) == 0)
            last_front = std::max(last_front, name);
    }
    sim::FramePicture back = read_png(dir / "frames" / last_back);
    sim::FramePicture front = read_png(dir / "frames" / last_front);
    EXPECT_TRUE(fs::exists(dir / "frames" / "timeline.png"));
    fs::remove_all(dir);
    // A row: two caption lines, the back panel and the front at twice its size, 8 pixels apart.
    const int kCaption = 24, kRow = kCaption + back.h + 8, kFrontX = back.w + 8;
    ASSERT_EQ((sheet.h + 8) % kRow, 0) << sheet.h;
    int rows = (sheet.h + 8) / kRow;
    ASSERT_GE(rows, 5);
    auto at = [&](int x, int y) { return &sheet.rgb[((size_t)y * sheet.w + x) * 3]; };
    auto lit = [](const uint8_t* p) { return p[0] || p[1] || p[2]; };
    for (int r = 0; r < rows; r++) {
        int top = r * kRow, caption_pixels = 0, brightest = 0, back_lit = 0;
        for (int y = top; y < top + kCaption; y++)
            for (int x = 0; x < sheet.w; x++)
                caption_pixels += at(x, y)[0] > 0x80;
        for (int y = top + kCaption; y < top + kCaption + back.h; y++) {
            for (int x = 0; x < back.w; x++) {
                brightest = std::max<int>(brightest, at(x, y)[0]);
                back_lit += lit(at(x, y));
            }
        }
        EXPECT_GT(caption_pixels, 50) << "row " << r << " has no caption";
        if (back_lit > 0) {
            EXPECT_GE(brightest, 200) << "row " << r << " is too dark to read";
        }
    }
    // The last row shows what the panels showed last, pixel for pixel lit or dark.
    int top = (rows - 1) * kRow + kCaption;
    for (int y = 0; y < back.h; y++)
        for (int x = 0; x < back.w; x++)
            ASSERT_EQ(lit(at(x, top + y)), lit(&back.rgb[((size_t)y * back.w + x) * 3]))
                << "back panel at " << x << "," << y;
    for (int y = 0; y < front.h; y++)
        for (int x = 0; x < front.w; x++)
            ASSERT_EQ(
                lit(at(kFrontX + 2 * x, top + 2 * y)),
                lit(&front.rgb[((size_t)y * front.w + x) * 3]))
                << "front panel at " << x << "," << y;
}

} // namespace
