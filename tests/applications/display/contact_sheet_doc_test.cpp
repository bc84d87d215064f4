// The contact sheet the top-level README shows (docs/contact-sheet.png) is what vornish-sim's
// --frames makes of the bundled package's update with the firmware as it is now. Pixels are
// compared, not file bytes, so another PNG encoder does not matter.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Picture {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Picture read_png(const fs::path& path) {
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return picture;
    }
    image.format = PNG_FORMAT_RGB;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr))
        ADD_FAILURE() << path << ": " << image.message;
    return picture;
}

TEST(ContactSheetDoc, CommittedSheetIsWhatTheBundledPackagesRunShows) {
    std::string pattern = (fs::temp_directory_path() / "vornish_contact_sheet_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // As ./run.sh runs it: a fresh card holding the package, a fresh flash.
    std::string command = std::string("'") + VORNISH_SIM_EXE + "' --card '" +
                          (dir / "card.img").string() + "' --package '" + VORNISH_DEFAULT_PACKAGE +
                          "' --flash '" + (dir / "flash.bin").string() + "' --frames '" +
                          (dir / "frames").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Picture made = read_png(dir / "frames" / "contact-sheet.png");
    Picture committed = read_png(fs::path(VORNISH_SOURCE_DIR) / "docs" / "contact-sheet.png");
    fs::remove_all(dir);
    EXPECT_EQ(made.width, committed.width);
    EXPECT_EQ(made.height, committed.height);
    EXPECT_TRUE(made.rgb == committed.rgb)
        << "docs/contact-sheet.png is out of date: ./run.sh && cp "
           "build/sim/frames/contact-sheet.png docs/";
}

} // namespace
