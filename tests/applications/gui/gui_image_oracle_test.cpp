// Images read through drive C from the card: a PNG written by libpng shows on the back display
// with its grey levels; a missing or damaged file shows nothing, says why in the log and
// leaves the rest of the screen alone.
#include <png.h>

#include <kova/core/record.h>
#include <services/storage/storage.h>

#include "gui_board.h"
#include "storage_fixture.h"

using namespace gui_test;

namespace {

void write_cb(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), n);
}

// An 8 x 4 grey image whose pixel (x, y) is 30 * x + y.
std::string grey_png() {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, write_cb, nullptr);
    png_set_IHDR(
        png,
        info,
        8,
        4,
        8,
        PNG_COLOR_TYPE_GRAY,
        PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < 4; y++) {
        uint8_t row[8];
        for (int x = 0; x < 8; x++)
            row[x] = (uint8_t)(30 * x + y);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

class ImageFromCard : public GuiBoard {
  protected:
    void SetUp() override {
        GuiBoard::SetUp();
        with_card = true;
    }
};

TEST_F(ImageFromCard, APngOnTheCardShowsWithItsGreyLevels) {
    int w = 0, h = 0;
    run([&](Gui* gui) {
        Storage* storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
        ASSERT_TRUE(storage_test::put_file(storage, "/ext/grey.png", grey_png()));
        gui_lock(gui);
        lv_obj_t* img = lv_image_create(&root(gui, GuiLayerIdMain, GuiDisplayIdBack)->obj);
        lv_obj_set_pos(img, 20, 10);
        lv_image_set_src(img, "C:/ext/grey.png");
        lv_obj_update_layout(img);
        w = lv_obj_get_width(img);
        h = lv_obj_get_height(img);
        gui_unlock(gui);
        settle();
    });
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    ASSERT_FALSE(frames().back.empty());
    const auto& frame = frames().back.back();
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(back_pixel(frame, 20 + x, 10 + y), 30 * x + y) << x << "," << y;
}

struct BadFile {
    const char* name;
    const char* content; // NULL: no file at all
    const char* says;
};

class ImageBadFile : public ImageFromCard, public testing::WithParamInterface<BadFile> {};

TEST_P(ImageBadFile, ShowsNothingAndSaysWhy) {
    const BadFile& c = GetParam();
    int w = -1;
    run([&](Gui* gui) {
        Storage* storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
        std::string content;
        if (c.content) {
            content = c.content[0] ? std::string(c.content) : grey_png().substr(0, 40);
            ASSERT_TRUE(storage_test::put_file(storage, "/ext/bad.png", content));
        }
        gui_lock(gui);
        lv_obj_t* img = lv_image_create(&root(gui, GuiLayerIdMain, GuiDisplayIdBack)->obj);
        lv_image_set_src(img, "C:/ext/bad.png");
        lv_obj_update_layout(img);
        w = lv_obj_get_width(img);
        gui_unlock(gui);
        settle();
    });
    EXPECT_EQ(w, 0);
    EXPECT_NE(board.log().find(c.says), std::string::npos) << board.log();
    ASSERT_FALSE(frames().back.empty());
    for (uint8_t v : frames().back.back())
        ASSERT_EQ(v, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    ImageBadFile,
    testing::Values(
        BadFile{"Missing", nullptr, "[W][Gui] \033[0m[Warn] image C:/ext/bad.png: cannot open"},
        BadFile{"NotAPng", "this is not a picture", "image C:/ext/bad.png: not a usable PNG"},
        BadFile{"CutShort", "", "image C:/ext/bad.png: not a usable PNG"}),
    [](const testing::TestParamInfo<BadFile>& info) { return info.param.name; });

} // namespace
