// Cards whose registers say things no honest card says: the driver takes what fits, caps what
// does not, and never lets a claimed size move data outside the card.
#include <gtest/gtest.h>

#include <vector>

#include "../../sim/support/sdmmc_board.h"

using namespace sdmmc_test;
using sim::BitRegister;
using sim::SdCardKind;

namespace {

struct Hostile {
    const char* name;
    SdCardKind kind;
    std::function<void(sim::SdCard&)> lie;
    uint32_t reported_blocks;
};

BitRegister csd_of(SdCardKind kind, std::function<void(BitRegister&)> change) {
    BitRegister csd = sim::sd_build_csd(kind, 64ull << 20);
    change(csd);
    csd.seal();
    return csd;
}

class SdmmcHostile : public testing::TestWithParam<Hostile> {};

TEST_P(SdmmcHostile, TheClaimedSizeIsCappedAndTransfersStayOnTheCard) {
    const Hostile& h = GetParam();
    auto card = std::make_shared<sim::SdCard>(card_options(h.kind));
    h.lie(*card);
    CardBoard board(card);
    KovaHalSdInfo info{};
    bool up = false, beyond = true;
    std::vector<uint32_t> buffer(128);
    ASSERT_EQ(
        board.run([&] {
            up = kova_hal_sdmmc_init_card();
            kova_hal_sdmmc_get_card_info(&info);
            // Inside the claimed size but past the real end of the card.
            if (info.logical_block_count > board.card().block_count())
                beyond = kova_hal_sdmmc_read_blocks(
                    buffer.data(), (uint32_t)board.card().block_count(), 1, 10000);
            else
                beyond =
                    kova_hal_sdmmc_read_blocks(buffer.data(), info.logical_block_count, 1, 10000);
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(up);
    EXPECT_EQ(info.logical_block_count, h.reported_blocks);
    EXPECT_FALSE(beyond);
}

INSTANTIATE_TEST_SUITE_P(
    Cards,
    SdmmcHostile,
    testing::Values(
        // 2 TiB in the CSD: one block more than 32 bits can count.
        Hostile{
            "HighCapacitySdClaimsTwoTebibytes",
            SdCardKind::SdV2High,
            [](sim::SdCard& c) {
                c.set_csd(
                    csd_of(SdCardKind::SdV2High, [](BitRegister& r) { r.put(69, 48, 0x3FFFFF); }));
            },
            0xFFFFFFFFu},
        Hostile{
            "StandardSdClaimsTheLargestGeometry",
            SdCardKind::SdV2Standard,
            [](sim::SdCard& c) {
                c.set_csd(csd_of(SdCardKind::SdV2Standard, [](BitRegister& r) {
                    r.put(83, 80, 15);
                    r.put(73, 62, 0xFFF);
                    r.put(49, 47, 7);
                }));
            },
            1u << 27},
        Hostile{
            "EmmcClaimsNoSectors",
            SdCardKind::MmcHigh,
            [](sim::SdCard& c) {
                std::vector<uint8_t> ext = sim::mmc_build_ext_csd(0, true, true);
                c.set_ext_csd(ext);
            },
            0u}),
    [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

TEST(SdmmcHostile, UnprintableNameCharactersAreReplaced) {
    auto card = std::make_shared<sim::SdCard>(card_options(SdCardKind::SdV2High));
    BitRegister cid = sim::sd_build_cid(SdCardKind::SdV2High, sim::SdCardIdentity{});
    cid.put(119, 112, 0x07);
    cid.put(103, 96, 0xFF);
    cid.put(79, 72, 0x00);
    cid.seal();
    card->set_cid(cid);
    CardBoard board(card);
    KovaHalSdInfo info{};
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            kova_hal_sdmmc_get_card_info(&info);
        }),
        sim::RunResult::Condition);
    EXPECT_STREQ(info.oem_id, "?N");
    EXPECT_STREQ(info.product_name, "?RN?I");
}

} // namespace
