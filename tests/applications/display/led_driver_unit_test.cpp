// The front matrix's wire encoding, pixel order, gamma table and brightness.
#include <gtest/gtest.h>

#include <services/front_display/led_driver.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

std::array<uint8_t, 4> word(uint16_t value, uint32_t le) {
    std::array<uint8_t, 4> out{};
    led_driver_encode_word(out.data(), value, le);
    return out;
}

// The wires of one encoded byte stream: SDI and LE per DCLK cycle.
struct Cycle {
    bool sdi, le;
};
std::vector<Cycle> wires(const uint8_t* bytes, size_t size) {
    std::vector<Cycle> cycles;
    for (size_t i = 0; i < size; i++)
        for (int pair = 3; pair >= 0; pair--)
            cycles.push_back(
                {(bytes[i] >> (2 * pair) & 1) != 0, (bytes[i] >> (2 * pair + 1) & 1) != 0});
    return cycles;
}

TEST(LedDriverWord, NibblesSpreadAndCommandsRaiseLeOnTheLastCycles) {
    EXPECT_EQ(word(0xFFFF, LedDriverCmdNone), (std::array<uint8_t, 4>{0x55, 0x55, 0x55, 0x55}));
    EXPECT_EQ(
        word(0xFFFF, LedDriverCmdDataLatch), (std::array<uint8_t, 4>{0x55, 0x55, 0x55, 0x57}));
    EXPECT_EQ(word(0x1234, LedDriverCmdNone), (std::array<uint8_t, 4>{0x01, 0x04, 0x05, 0x10}));
    EXPECT_EQ(word(0, LedDriverCmdVsync), (std::array<uint8_t, 4>{0x00, 0x00, 0x00, 0x2A}));
    EXPECT_EQ(word(0, LedDriverCmdPreactive), (std::array<uint8_t, 4>{0x0A, 0xAA, 0xAA, 0xAA}));
    // Every command k: SDI carries the word, LE is high for exactly its last k cycles.
    for (uint32_t k = 0; k <= 16; k++) {
        auto bytes = word(0xA5C3, k);
        auto c = wires(bytes.data(), 4);
        ASSERT_EQ(c.size(), 16u);
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(c[i].sdi, ((0xA5C3 >> (15 - i)) & 1) != 0) << k << " " << i;
            EXPECT_EQ(c[i].le, i >= 16 - (int)k) << k << " " << i;
        }
    }
}

TEST(LedDriverIndex, TransmitPositionsToPixels) {
    std::vector<uint16_t> lut(LED_DRIVER_POSITIONS);
    led_driver_fill_index_lut(lut.data());
    struct Case {
        unsigned p, x, y;
    } cases[] = {
        {0, 48, 15},
        {1, 24, 15},
        {2, 0, 15},
        {3, 48, 14},
        {21, 48, 8},
        {24, 48, 0},
        {45, 48, 7},
        {47, 0, 7},
        {48, 49, 15},
        {1151, 23, 7}};
    for (const Case& c : cases)
        EXPECT_EQ(lut[c.p], c.y * 72 + c.x) << c.p;
    // Every pixel is sent exactly once.
    std::vector<int> seen(LED_DRIVER_POSITIONS, 0);
    for (uint16_t i : lut)
        seen[i]++;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), (long)LED_DRIVER_POSITIONS);
}

// Points of the curve 65535 * b / 100 * (i / 255)^(1 / 0.35) worked out apart from the firmware
// (in double precision, then truncated); the table is built in single precision, so an entry may
// sit one step below.
TEST(LedDriverGamma, TablesAtTheirBrightness) {
    std::vector<uint16_t> lut(256);
    led_driver_fill_gamma_lut(lut.data(), 0);
    EXPECT_EQ(std::count(lut.begin(), lut.end(), 0), 256);
    struct Point {
        int i;
        uint16_t at100, at43, at25;
    } points[] = {
        {0, 0, 0, 0},
        {1, 0, 0, 0},
        {16, 24, 10, 6},
        {32, 174, 74, 43},
        {64, 1262, 542, 315},
        {128, 9146, 3932, 2286},
        {192, 29131, 12526, 7282},
        {254, 64803, 27865, 16200},
        {255, 65535, 28180, 16383},
    };
    // Above 100 % the table is the one at 100 %.
    for (uint32_t b : {25u, 43u, 100u, 180u}) {
        SCOPED_TRACE(b);
        led_driver_fill_gamma_lut(lut.data(), b);
        for (const Point& p : points) {
            int want = b == 25 ? p.at25 : b == 43 ? p.at43 : p.at100;
            EXPECT_LE(lut[p.i], want) << p.i;
            EXPECT_GE(lut[p.i], want - 1) << p.i;
        }
        EXPECT_TRUE(std::is_sorted(lut.begin(), lut.end()));
    }
}

TEST(FrontDisplayBrightness, OverrideOrSensorCurve) {
    struct Case {
        int override_value;
        uint32_t sensor, brightness;
    } cases[] = {
        {255, 0, 25},
        {255, 5, 43},
        {255, 10, 100},
        {255, 40, 100},
        {255, 3, 31},
        {0, 10, 0},
        {60, 0, 60}};
    for (const Case& c : cases)
        EXPECT_EQ(front_display_brightness(c.override_value, c.sensor), c.brightness)
            << c.override_value << " " << c.sensor;
}

TEST(LedDriverEncode, BlackFastPathLatchesAndPixelWords) {
    std::vector<uint16_t> index(LED_DRIVER_POSITIONS), gamma(256);
    led_driver_fill_index_lut(index.data());
    led_driver_fill_gamma_lut(gamma.data(), 100);
    std::vector<uint8_t> empty(LED_DRIVER_FRAME_BYTES, 0xEE);
    led_driver_encode_buffer(empty.data(), nullptr, index.data(), gamma.data());
    for (size_t i = 0; i < empty.size(); i++)
        EXPECT_EQ(empty[i], i % 36 == 35 ? 0x02 : 0x00) << i; // only the latch of each group

    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_BYTES, 0);
    std::vector<uint8_t> black(LED_DRIVER_FRAME_BYTES);
    led_driver_encode_buffer(black.data(), frame.data(), index.data(), gamma.data());
    EXPECT_EQ(black, empty);

    // Pixel (24, 15) is position 1: words 3..5 of group 0.
    uint8_t* px = &frame[(15 * 72 + 24) * 3];
    px[0] = 0x10, px[1] = 0x80, px[2] = 0xFF;
    std::vector<uint8_t> out(LED_DRIVER_FRAME_BYTES);
    led_driver_encode_buffer(out.data(), frame.data(), index.data(), gamma.data());
    for (int c = 0; c < 3; c++) {
        auto expect = word(gamma[px[c]], LedDriverCmdNone);
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), &out[12 + 4 * c])) << c;
    }
    EXPECT_EQ(out[35], 0x02);
    EXPECT_TRUE(std::equal(out.begin() + 36, out.end(), empty.begin() + 36));
}

TEST(LedDriverRegisters, BurstOrderAndCommandAtTheEnd) {
    const uint16_t values[3] = {0x7FFF, 0x73FF, 0x5FFF};
    for (LedDriverCommand k : {LedDriverCmdWriteCfg1, LedDriverCmdWriteCfg2, LedDriverCmdEnOp}) {
        std::vector<uint8_t> burst(LED_DRIVER_REG_BURST_BYTES);
        led_driver_build_reg_burst(burst.data(), k, values);
        auto c = wires(burst.data(), burst.size());
        ASSERT_EQ(c.size(), 160u);
        // Word 0: value 0 with LE for its last 14 cycles (pre-active).
        for (int i = 0; i < 16; i++) {
            EXPECT_FALSE(c[i].sdi);
            EXPECT_EQ(c[i].le, i >= 2);
        }
        // Then, for each chip, third, second, first.
        for (int w = 1; w < 10; w++) {
            uint16_t expect = values[2 - (w - 1) % 3];
            uint16_t got = 0;
            for (int i = 0; i < 16; i++)
                got = (uint16_t)(got << 1 | c[16 * w + i].sdi);
            EXPECT_EQ(got, expect) << w;
        }
        // LE after the pre-active word: exactly the last k cycles of the burst.
        for (int i = 16; i < 160; i++)
            EXPECT_EQ(c[i].le, i >= 160 - (int)k) << k << " " << i;
    }
}

} // namespace
