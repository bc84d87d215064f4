// The registers the card model reports, checked against the layouts of the SD and eMMC
// standards: CRC7 of known frames, sizes in the CSD and the extended CSD, the SD status.
#include <gtest/gtest.h>

#include <models/sdcard/sd_card.h>

using namespace sim;

namespace {

TEST(SdRegisters, Crc7MatchesKnownCommandFrames) {
    // CMD0, CMD17 with argument 0 and CMD8 with 0x1AA, as sent on the bus.
    const uint8_t cmd0[] = {0x40, 0, 0, 0, 0};
    const uint8_t cmd17[] = {0x51, 0, 0, 0, 0};
    const uint8_t cmd8[] = {0x48, 0, 0, 0x01, 0xAA};
    EXPECT_EQ(sd_crc7(cmd0, 5), 0x4A);
    EXPECT_EQ(sd_crc7(cmd17, 5), 0x2A);
    EXPECT_EQ(sd_crc7(cmd8, 5), 0x43);
}

TEST(SdRegisters, CidAndCsdCarryTheirOwnCrc) {
    for (SdCardKind kind : {SdCardKind::SdV1, SdCardKind::SdV2High, SdCardKind::MmcHigh}) {
        for (const BitRegister& r :
             {sd_build_cid(kind, SdCardIdentity{}), sd_build_csd(kind, 1ull << 30)}) {
            EXPECT_EQ(r.get(7, 1), sd_crc7(r.bytes().data(), 15));
            EXPECT_EQ(r.get(0, 0), 1u);
        }
    }
}

// Size as a host computes it from the CSD: (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) x 2^READ_BL_LEN.
uint64_t standard_bytes(const BitRegister& csd) {
    return (csd.get(73, 62) + 1) << (csd.get(49, 47) + 2 + csd.get(83, 80));
}

TEST(SdRegisters, StandardCapacityCsdDescribesTheCardSize) {
    for (uint64_t bytes : {32ull << 20, 1ull << 30, 2ull << 30}) {
        BitRegister csd =
            sd_build_csd(SdCardKind::SdV2Standard, sd_standard_geometry(bytes).bytes());
        EXPECT_EQ(csd.get(127, 126), 0u);
        EXPECT_EQ(standard_bytes(csd), bytes);
    }
    // Sizes the geometry cannot express exactly are rounded down, never up.
    EXPECT_LE(sd_standard_geometry(1000000000ull).bytes(), 1000000000ull);
    EXPECT_GT(sd_standard_geometry(1000000000ull).bytes(), 990000000ull);
}

TEST(SdRegisters, HighCapacityCsdCountsHalfMegabytes) {
    BitRegister csd = sd_build_csd(SdCardKind::SdV2High, 4ull << 30);
    EXPECT_EQ(csd.get(127, 126), 1u);
    EXPECT_EQ((csd.get(69, 48) + 1) * 512 * 1024, 4ull << 30);
}

TEST(SdRegisters, HighCapacityEmmcCountsSectorsInTheExtendedCsd) {
    SdCardOptions o;
    o.kind = SdCardKind::MmcHigh;
    o.capacity_bytes = 8ull << 30;
    SdCard card(o);
    EXPECT_EQ(card.block_count(), 16777216u);
    std::vector<uint8_t> ext = mmc_build_ext_csd(card.block_count(), true, true);
    uint32_t sectors = ext[212] | (ext[213] << 8) | (ext[214] << 16) | ((uint32_t)ext[215] << 24);
    EXPECT_EQ(sectors, 16777216u);
    EXPECT_EQ(ext[196], 0x07); // 26 MHz, 52 MHz and dual data rate at 52 MHz
}

TEST(SdRegisters, SdStatusReportsTheUhsGradeOfHighCapacityCardsOnly) {
    EXPECT_EQ(sd_build_status(SdCardKind::SdV2High, true, true).get(399, 396), 1u);
    EXPECT_EQ(sd_build_status(SdCardKind::SdV2High, true, false).get(399, 396), 0u);
    EXPECT_EQ(sd_build_status(SdCardKind::SdV2Standard, true, true).get(399, 396), 0u);
    EXPECT_EQ(sd_build_status(SdCardKind::SdV2High, true, true).get(511, 510), 2u);
}

TEST(SdRegisters, SdCidFieldsSitWhereTheStandardPutsThem) {
    SdCardIdentity id;
    BitRegister cid = sd_build_cid(SdCardKind::SdV2High, id);
    EXPECT_EQ(cid.get(127, 120), id.manufacturer_id);
    EXPECT_EQ(cid.get(119, 112), (uint64_t)'V');
    EXPECT_EQ(cid.get(103, 96), (uint64_t)'V');
    EXPECT_EQ(cid.get(55, 24), id.serial);
    EXPECT_EQ(cid.get(19, 12), 23u);
    EXPECT_EQ(cid.get(11, 8), 6u);
}

} // namespace
