// The sink's messages alone: capability parsing, request selection, the acknowledgement rule and
// every frame sent, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "services/power/power_service/power_usb_pd_frame.h"

namespace {

std::vector<uint8_t> objects(std::initializer_list<uint32_t> list) {
    std::vector<uint8_t> out;
    for (uint32_t o : list) {
        for (int i = 0; i < 4; i++)
            out.push_back((uint8_t)(o >> (8 * i)));
    }
    return out;
}

constexpr uint32_t kFixed5V3A = (100u << 10) | 300u;
constexpr uint32_t kFixed9V3A = (180u << 10) | 300u;
constexpr uint32_t kPps3v3To11V3A = (3u << 30) | (110u << 17) | (33u << 8) | 60u;

TEST(PdCapabilities, FixedAndProgrammableSuppliesAreReadAndSelected) {
    auto raw = objects({kFixed5V3A, kFixed9V3A, kPps3v3To11V3A});
    PowerUsbPdCap caps[POWER_USB_PD_CAP_MAX] = {};
    ASSERT_EQ(pd_parse_capabilities(raw.data(), 3, caps), 3u);
    EXPECT_TRUE(caps[0].is_fixed);
    EXPECT_EQ(caps[0].voltage_max, 5000u);
    EXPECT_EQ(caps[2].voltage_min, 3300u);
    EXPECT_EQ(caps[2].voltage_max, 11000u);
    EXPECT_EQ(caps[2].current_max, 3000u);
    EXPECT_FALSE(caps[2].is_fixed);

    struct Case {
        uint32_t mv, ma;
        int pdo; // 0: none
    } cases[] = {
        {5000, 0, 1},
        {9000, 0, 2},
        {8000, 0, 3},
        {9000, 3001, 0},
        {12000, 0, 0},
        {3300, 3000, 3},
    };
    for (const Case& c : cases) {
        const PowerUsbPdCap* cap = pd_select_capability(caps, 3, c.mv, c.ma);
        EXPECT_EQ(cap ? cap->pdo_id : 0, c.pdo) << c.mv << " mV " << c.ma << " mA";
    }
}

TEST(PdCapabilities, CurrentsAboveThreeAmpsAreCappedAndOtherKindsSkipped) {
    uint32_t battery = (1u << 30) | 0x12345u, variable = (2u << 30) | 0x12345u;
    uint32_t avs = (3u << 30) | (1u << 28) | 0x12345u;
    uint32_t fixed_5a = (100u << 10) | 500u,
             pps_big = (3u << 30) | (110u << 17) | (33u << 8) | 127u;
    uint32_t zero_volt = 300u;
    auto raw = objects({battery, fixed_5a, variable, avs, pps_big, zero_volt});
    PowerUsbPdCap caps[POWER_USB_PD_CAP_MAX] = {};
    ASSERT_EQ(pd_parse_capabilities(raw.data(), 6, caps), 3u);
    EXPECT_EQ(caps[0].pdo_id, 2u);
    EXPECT_EQ(caps[0].current_max, 3000u);
    EXPECT_EQ(caps[1].pdo_id, 5u);
    EXPECT_EQ(caps[1].current_max, 3000u);
    EXPECT_EQ(caps[2].pdo_id, 6u);
    EXPECT_EQ(caps[2].voltage_max, 0u);
    // A zero-volt object is never what a request for 5 V takes.
    EXPECT_EQ(pd_select_capability(caps, 3, 5000, 0)->pdo_id, 2u);
}

TEST(PdAck, OnlyFramesFromASourceDfpAreAcknowledged) {
    struct Case {
        uint16_t header;
        bool ack;
    } cases[] = {
        {0x0161, true}, // Source_Capabilities... with no objects is control 1: GoodCRC, no
        {0x1161, true}, // Source_Capabilities, 1 object, rev 3.0
        {0x01A3, true}, // Accept, rev 3.0
        {0x0166, true}, // PS_RDY
        {0x0161 & ~0x100, false}, // power role sink
        {0x0141 | 0x1000, false}, // data role UFP
        {0x0178, true},           // control 24
        {0x0179, false},          // control 25
        {0x716F, true},           // Vendor_Defined data
        {0x716D, false},          // data 13
    };
    cases[0].ack = false; // GoodCRC itself is never acknowledged
    for (const Case& c : cases) {
        uint8_t rev = 0xFF;
        EXPECT_EQ(pd_is_ack_required(c.header, &rev), c.ack) << std::hex << c.header;
        if (c.ack) {
            EXPECT_EQ(rev, (c.header >> 6) & 3u);
        }
    }
}

TEST(PdFrames, AreBuiltByteForByte) {
    uint8_t buf[PD_FRAME_MAX];
    struct Case {
        size_t len;
        std::vector<uint8_t> bytes;
    };
    PowerUsbPdCap fixed9 = {9000, 9000, 3000, 2, true};
    PowerUsbPdCap pps = {3300, 11000, 3000, 3, false};
    std::vector<std::pair<size_t, std::vector<uint8_t>>> cases;
    cases.push_back({pd_frame_good_crc(buf, 2, 5), {buf, buf + 2}});
    EXPECT_EQ(cases.back().second, (std::vector<uint8_t>{0x81, 0x0A}));
    pd_frame_not_supported(buf, 2, 3);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 2), (std::vector<uint8_t>{0x90, 0x06}));
    pd_frame_not_supported(buf, 1, 3);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 2), (std::vector<uint8_t>{0x44, 0x06}));
    EXPECT_EQ(pd_frame_sink_caps(buf, 2, 1), 10u);
    EXPECT_EQ(
        std::vector<uint8_t>(buf, buf + 10),
        (std::vector<uint8_t>{0x84, 0x22, 0x2C, 0x91, 0x01, 0x04, 0x2C, 0xD1, 0x02, 0x04}));
    EXPECT_EQ(pd_frame_request(buf, 2, 1, &fixed9, 9000, 3000), 6u);
    // 2 << 28 | bits 24, 25 | 300 << 10 | 300 = 0x2304B12C
    EXPECT_EQ(
        std::vector<uint8_t>(buf, buf + 6),
        (std::vector<uint8_t>{0x82, 0x12, 0x2C, 0xB1, 0x04, 0x23}));
    pd_frame_request(buf, 2, 2, &pps, 8000, 3000);
    // 3 << 28 | bits 24, 25 | 400 << 9 | 60 = 0x3303203C
    EXPECT_EQ(
        std::vector<uint8_t>(buf, buf + 6),
        (std::vector<uint8_t>{0x82, 0x14, 0x3C, 0x20, 0x03, 0x33}));
}

// A frame's end, from what the receiver counted and what the DMA stored: a header of two
// objects wants 14 bytes, one of seven 34 (32 of them kept).
TEST(PdRxVerdict, WholeErrorOrTooLate) {
    const uint16_t two = 0x2161, seven = 0x7161;
    struct Case {
        const char* name;
        uint16_t header;
        bool error;
        uint32_t size, stored;
        bool overrun;
        PdRxVerdict want;
    } cases[] = {
        {"whole", two, false, 14, 14, false, PdRxWhole},
        {"seven objects, CRC tail past the buffer", seven, false, 34, 32, true, PdRxWhole},
        {"bad CRC", two, true, 14, 14, false, PdRxError},
        {"header lies about its objects", seven, false, 14, 14, false, PdRxError},
        {"cut short", two, false, 10, 10, false, PdRxError},
        {"DMA armed after the start", two, false, 14, 9, true, PdRxTooLate},
        {"a retry followed it in", two, false, 14, 28, false, PdRxTooLate},
        {"a retry ended before it was handled", two, false, 14, 32, true, PdRxTooLate},
        {"an overrun after a short frame", two, false, 14, 14, true, PdRxTooLate},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pd_rx_verdict(c.header, c.error, c.size, c.stored, c.overrun), c.want) << c.name;
}

} // namespace
