// The five fonts: metrics as the font table gives them, every character of each set present,
// inside the line, drawn (a glyph that is not a space has pixels) and told apart from the
// others of its font; characters outside a set absent.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <lvgl_addons/fonts/lv_fonts.h>

#include "firmware_harness.h"

namespace {

struct FontCase {
    const char* name;
    const lv_font_t* font;
    int line_height;
    int base_line;
    std::vector<uint32_t> chars;
    uint32_t absent;
};

std::vector<uint32_t> range(uint32_t a, uint32_t b, std::vector<uint32_t> extra = {}) {
    std::vector<uint32_t> v;
    for (uint32_t c = a; c <= b; c++)
        v.push_back(c);
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
}

std::vector<FontCase> cases() {
    return {
        {"ArkNumerals10", &lv_font_ark_numerals_regular_10, 7, 0, range('0', ':', {'h', 'm'}), 'a'},
        {"Ark10",
         &lv_font_ark_regular_10,
         10,
         2,
         range(0x20, 0x7E, {0x25B6, 0x25B9, 0x25C3}),
         0x221E},
        {"Ark20",
         &lv_font_ark_regular_20,
         20,
         4,
         range(0x20, 0x7E, {0x25B6, 0x25B9, 0x25C3}),
         0x221E},
        {"Tiny5x8",
         &lv_font_tiny5_8,
         7,
         1,
         range(0x20, 0x7E, {0x221E, 0x25B6, 0x25B9, 0x25C3}),
         0x7F},
        {"Tiny6", &lv_font_tiny_6, 5, 1, range(0x20, 0x7F), 0x25B6},
    };
}

class Fonts : public testing::TestWithParam<FontCase> {};

TEST_P(Fonts, HaveEveryCharacterOfTheirSetInsideTheLine) {
    const FontCase& c = GetParam();
    std::vector<std::string> problems;
    bool absent_found = true;
    int32_t line_height = 0, base_line = 0;
    test::Board board;
    ASSERT_EQ(
        board.run([&] {
            line_height = c.font->line_height;
            base_line = c.font->base_line;
            std::map<std::string, uint32_t> shapes;
            for (uint32_t ch : c.chars) {
                lv_font_glyph_dsc_t g;
                if (!lv_font_get_glyph_dsc(c.font, &g, ch, 0)) {
                    problems.push_back("missing U+" + std::to_string(ch));
                    continue;
                }
                int top = c.font->line_height - c.font->base_line - g.box_h - g.ofs_y;
                if (g.box_h && (top < 0 || top + g.box_h > c.font->line_height))
                    problems.push_back("outside the line U+" + std::to_string(ch));
                if (g.adv_w == 0 || g.adv_w < g.box_w + g.ofs_x)
                    problems.push_back("advance U+" + std::to_string(ch));
                std::string shape = std::to_string(g.box_w) + "x" + std::to_string(g.box_h) + "@" +
                                    std::to_string(g.ofs_x) + "," + std::to_string(g.ofs_y) + ":";
                int pixels = 0;
                const uint8_t* bitmap = g.resolved_font->get_glyph_bitmap(&g);
                for (int y = 0; y < g.box_h; y++)
                    for (int x = 0; x < g.box_w; x++) {
                        bool on = lv_font_glyph_pixel(&g, bitmap, x, y);
                        shape += on ? '#' : '.';
                        pixels += on;
                    }
                if (ch != ' ' && pixels == 0)
                    problems.push_back("blank U+" + std::to_string(ch));
                if (shapes.count(shape) && ch != ' ')
                    problems.push_back(
                        "U+" + std::to_string(ch) + " looks like U+" +
                        std::to_string(shapes[shape]));
                shapes[shape] = ch;
            }
            lv_font_glyph_dsc_t g;
            absent_found = lv_font_get_glyph_dsc(c.font, &g, c.absent, 0);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(line_height, c.line_height);
    EXPECT_EQ(base_line, c.base_line);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
    EXPECT_FALSE(absent_found);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Fonts, testing::ValuesIn(cases()), [](const testing::TestParamInfo<FontCase>& info) {
        return info.param.name;
    });

} // namespace
