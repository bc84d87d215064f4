// The FAT layer's disk on the card: status and ioctl follow the card driver, reads and writes
// are block transfers, and the two volumes are handed out once each.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <hal/fatfs/sd_fatfs_driver.h>

#include "../../sim/support/sdmmc_board.h"

using namespace sdmmc_test;
using sim::SdCardKind;

namespace {

TEST(SdmmcDisk, HandsOutVolumeZeroThenOneThenNoMore) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    char first[4] = "", second[4] = "", third[4] = "xyz";
    bool a = false, b = false, c = true;
    ASSERT_EQ(
        board.run([&] {
            a = fatfs_init(&sd_fatfs_driver, first);
            b = fatfs_init(&sd_fatfs_driver, second);
            c = fatfs_init(&sd_fatfs_driver, third);
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(a);
    EXPECT_STREQ(first, "0:/");
    EXPECT_TRUE(b);
    EXPECT_STREQ(second, "1:/");
    EXPECT_FALSE(c);
    EXPECT_STREQ(third, "xyz");
}

TEST(SdmmcDisk, StatusAndIoctlFollowTheCard) {
    CardBoard board(card_options(SdCardKind::SdV2High, 256ull << 20));
    DSTATUS before = 0, up = 1, after_failure = 0, initialize = 1;
    DRESULT ioctl_before = RES_OK, sync = RES_ERROR, count = RES_ERROR, size = RES_ERROR,
            block = RES_ERROR, other = RES_OK, ioctl_after = RES_OK;
    LBA_t sectors = 0;
    WORD sector_size = 0;
    DWORD block_size = 0;
    ASSERT_EQ(
        board.run([&] {
            const FatDiskDriver& d = sd_fatfs_driver;
            before = d.disk_status(0);
            ioctl_before = d.disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            initialize = d.disk_initialize(0);
            up = d.disk_status(0);
            sync = d.disk_ioctl(0, CTRL_SYNC, nullptr);
            count = d.disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
            size = d.disk_ioctl(0, GET_SECTOR_SIZE, &sector_size);
            block = d.disk_ioctl(0, GET_BLOCK_SIZE, &block_size);
            other = d.disk_ioctl(0, 99, nullptr);
            board.card().set_silent(true);
            std::vector<uint32_t> buffer(128);
            EXPECT_EQ(d.disk_read(0, reinterpret_cast<BYTE*>(buffer.data()), 0, 1), RES_ERROR);
            after_failure = d.disk_status(0);
            ioctl_after = d.disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(before, STA_NOINIT);
    EXPECT_EQ(ioctl_before, RES_NOTRDY);
    EXPECT_EQ(initialize, 0);
    EXPECT_EQ(up, 0);
    EXPECT_EQ(sync, RES_OK);
    EXPECT_EQ(count, RES_OK);
    EXPECT_EQ(sectors, 524288u);
    EXPECT_EQ(size, RES_OK);
    EXPECT_EQ(sector_size, 512);
    EXPECT_EQ(block, RES_OK);
    EXPECT_EQ(block_size, 512u);
    EXPECT_EQ(other, RES_PARERR);
    EXPECT_EQ(after_failure, STA_NOINIT);
    EXPECT_EQ(ioctl_after, RES_NOTRDY);
}

// A failed transfer leaves the card not alive; the FAT layer's next mount initialises the disk,
// which brings the card up again, so one bad block does not end the card's service. A card that
// does not come up stays not initialised.
TEST(SdmmcDisk, InitializeBringsBackTheCardAfterAFailedTransfer) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    board.card().corrupt_read(5);
    DRESULT bad = RES_OK, good = RES_ERROR, after_silence = RES_OK;
    DSTATUS after_failure = 0, initialize = 1, up = 1, silent = 0;
    ASSERT_EQ(
        board.run([&] {
            const FatDiskDriver& d = sd_fatfs_driver;
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            std::vector<uint32_t> buffer(128);
            BYTE* bytes = reinterpret_cast<BYTE*>(buffer.data());
            bad = d.disk_read(0, bytes, 5, 1);
            after_failure = d.disk_status(0);
            initialize = d.disk_initialize(0);
            up = d.disk_status(0);
            good = d.disk_read(0, bytes, 6, 1);
            board.card().set_silent(true);
            after_silence = d.disk_read(0, bytes, 6, 1);
            silent = d.disk_initialize(0);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(bad, RES_ERROR);
    EXPECT_EQ(after_failure, STA_NOINIT);
    EXPECT_EQ(initialize, 0);
    EXPECT_EQ(up, 0);
    EXPECT_EQ(good, RES_OK);
    EXPECT_EQ(after_silence, RES_ERROR);
    EXPECT_EQ(silent, STA_NOINIT);
}

TEST(SdmmcDisk, ReadsAndWritesReachTheCardFromAnyBuffer) {
    CardBoard board(card_options(SdCardKind::SdV2High));
    std::vector<uint8_t> data(3 * 512);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 13);
    std::vector<uint8_t> out(data.size() + 1), in(data.size() + 1);
    std::memcpy(out.data() + 1, data.data(), data.size());
    DRESULT wrote = RES_ERROR, read = RES_ERROR;
    ASSERT_EQ(
        board.run([&] {
            ASSERT_TRUE(kova_hal_sdmmc_init_card());
            // Buffers of the FAT layer's callers need not be word aligned.
            wrote = sd_fatfs_driver.disk_write(0, out.data() + 1, 77, 3);
            read = sd_fatfs_driver.disk_read(0, in.data() + 1, 77, 3);
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(wrote, RES_OK);
    EXPECT_EQ(read, RES_OK);
    EXPECT_EQ(std::vector<uint8_t>(in.begin() + 1, in.end()), data);
    std::vector<uint8_t> block(512);
    board.card().store().read(78, block.data());
    EXPECT_EQ(block, std::vector<uint8_t>(data.begin() + 512, data.begin() + 1024));
}

// New and changed entries carry the board's calendar.
TEST(SdmmcDisk, TheFatTimeIsTheRtcCalendar) {
    sim::MachineOptions options;
    options.rtc_start = 1741064768; // 2025-03-04 05:06:08 UTC
    CardBoard board(std::make_shared<sim::SdCard>(card_options(SdCardKind::SdV2High)), options);
    DWORD time = 0;
    ASSERT_EQ(board.run([&] { time = get_fattime(); }), sim::RunResult::Condition);
    EXPECT_EQ(time >> 25, 2025u - 1980u);
    EXPECT_EQ((time >> 21) & 0xF, 3u);
    EXPECT_EQ((time >> 16) & 0x1F, 4u);
    EXPECT_EQ((time >> 11) & 0x1F, 5u);
    EXPECT_EQ((time >> 5) & 0x3F, 6u);
    EXPECT_EQ(time & 0x1F, 4u); // 8 seconds, counted in pairs
}

} // namespace
