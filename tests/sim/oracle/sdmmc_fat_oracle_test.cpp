// The whole disk stack on the simulated board: the FAT layer over the card driver over the SDMMC
// model and a card backed by an image file. Linux's own tools judge the images it writes, and
// images they make read back through it.
#include <gtest/gtest.h>

#include <memory>

#include <hal/fatfs/sd_fatfs_driver.h>

#include "../support/sdmmc_board.h"
#include "oracle_support.h"

using namespace oracle;
using namespace sdmmc_test;
using sim::SdCardKind;

namespace {

constexpr uint64_t kBackupSectors = 0x80000;
constexpr uint64_t kBig = 20ull << 20;

std::shared_ptr<sim::SdCard>
image_card(SdCardKind kind, const std::string& path, uint64_t bytes = 0) {
    sim::SdCardOptions options;
    options.kind = kind;
    options.store = sim::open_image_file(path, bytes);
    return std::make_shared<sim::SdCard>(options);
}

// The card up, its two volumes linked and mounted; `body` runs with them.
struct Volumes {
    FATFS fs[2];
    bool run(std::function<void()> body) {
        char prefix[2][4];
        if (!kova_hal_sdmmc_init_card())
            return false;
        if (!fatfs_init(&sd_fatfs_driver, prefix[0]) || !fatfs_init(&sd_fatfs_driver, prefix[1]))
            return false;
        body();
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        return true;
    }
};

FRESULT partition_and_format(uint64_t card_sectors, BYTE fmt0, BYTE fmt1) {
    static uint8_t work[512];
    LBA_t sizes[4] = {(LBA_t)kBackupSectors, (LBA_t)(card_sectors - kBackupSectors), 0, 0};
    FRESULT r = f_fdisk(0, sizes, work);
    if (r != FR_OK)
        return r;
    MKFS_PARM p0{fmt0, 0, 0, 0, 0}, p1{fmt1, 0, 0, 0, 0};
    r = f_mkfs("0:", &p0, work, sizeof(work));
    return r != FR_OK ? r : f_mkfs("1:", &p1, work, sizeof(work));
}

struct Filled {
    FRESULT partitioned = FR_INT_ERR;
    FRESULT mounted[2] = {FR_INT_ERR, FR_INT_ERR};
    FRESULT written[2] = {FR_INT_ERR, FR_INT_ERR};
    BYTE fs_type[2] = {0, 0};
    Tree tree[2];
};

// Partitions and formats the card through the stack, then writes the test tree on both volumes.
Filled fill_card(CardBoard& board, BYTE fmt0, BYTE fmt1) {
    Filled f;
    auto volumes = std::make_unique<Volumes>();
    EXPECT_EQ(
        board.run([&] {
            EXPECT_TRUE(volumes->run([&] {
                f.partitioned = partition_and_format(board.card().block_count(), fmt0, fmt1);
                for (int v = 0; v < 2; v++) {
                    std::string volume = std::to_string(v) + ":";
                    f.mounted[v] = f_mount(&volumes->fs[v], volume.c_str(), 1);
                    f.fs_type[v] = volumes->fs[v].fs_type;
                    f.tree[v] =
                        test_tree(volumes->fs[v].csize * 512u, v == 1 ? kBig : 3 * 4096 + 1);
                    f.written[v] = write_tree(volume + "/", f.tree[v]);
                }
            }));
        }),
        sim::RunResult::Condition);
    return f;
}

TEST(SdmmcFatOracle, FatMadeAndFilledThroughTheStackPassesFsckAndMtools) {
    TempFile image("sdmmc_fat");
    TempFile part("sdmmc_fat_part");
    Filled f;
    {
        CardBoard board(image_card(SdCardKind::SdV2High, image.path(), 768ull << 20));
        f = fill_card(board, FM_ANY, FM_FAT32);
        EXPECT_FALSE(board.card().counters().commands == 0);
        EXPECT_EQ(board.sdmmc().stats().misaligned_dma, 0u);
    }
    ASSERT_EQ(f.partitioned, FR_OK);
    EXPECT_EQ(f.fs_type[0], FS_FAT16);
    EXPECT_EQ(f.fs_type[1], FS_FAT32);
    std::vector<Partition> parts = read_mbr(image.path());
    ASSERT_EQ(parts.size(), 2u);
    for (int v = 0; v < 2; v++) {
        SCOPED_TRACE("volume " + std::to_string(v));
        ASSERT_EQ(f.mounted[v], FR_OK);
        ASSERT_EQ(f.written[v], FR_OK);
        std::string output;
        EXPECT_EQ(run("fsck.fat -n " + extract(image.path(), parts[v], part.path()), &output), 0)
            << output;
        EXPECT_EQ(mtools_list(image.path(), parts[v]), listing(f.tree[v]));
        for (const auto& [path, size] : f.tree[v].files) {
            std::vector<uint8_t> data = mtools_get(image.path(), parts[v], path);
            ASSERT_EQ(data.size(), size) << path;
            std::vector<uint8_t> expect(size);
            fill(path, 0, expect.data(), size);
            EXPECT_TRUE(data == expect) << path;
        }
    }
}

TEST(SdmmcFatOracle, ExfatMadeAndFilledThroughTheStackPassesFsckAndReadsBack) {
    TempFile image("sdmmc_exfat");
    TempFile part("sdmmc_exfat_part");
    Filled f;
    {
        CardBoard board(image_card(SdCardKind::SdV2High, image.path(), 640ull << 20));
        f = fill_card(board, FM_EXFAT, FM_EXFAT);
    }
    ASSERT_EQ(f.partitioned, FR_OK);
    std::vector<Partition> parts = read_mbr(image.path());
    ASSERT_EQ(parts.size(), 2u);
    for (int v = 0; v < 2; v++) {
        ASSERT_EQ(f.fs_type[v], FS_EXFAT);
        ASSERT_EQ(f.written[v], FR_OK);
        std::string output;
        EXPECT_EQ(run("fsck.exfat -n " + extract(image.path(), parts[v], part.path()), &output), 0)
            << output;
    }
    // A fresh board, another card kind on the same image: what the stack wrote, it reads.
    CardBoard board(image_card(SdCardKind::MmcHigh, image.path()));
    auto volumes = std::make_unique<Volumes>();
    FRESULT checked[2] = {FR_INT_ERR, FR_INT_ERR};
    std::string problem[2];
    ASSERT_EQ(
        board.run([&] {
            EXPECT_TRUE(volumes->run([&] {
                for (int v = 0; v < 2; v++) {
                    std::string volume = std::to_string(v) + ":";
                    if (f_mount(&volumes->fs[v], volume.c_str(), 1) == FR_OK)
                        checked[v] = check_tree(volume + "/", f.tree[v], problem[v]);
                }
            }));
        }),
        sim::RunResult::Condition);
    for (int v = 0; v < 2; v++) {
        EXPECT_EQ(checked[v], FR_OK);
        EXPECT_EQ(problem[v], "");
    }
}

TEST(SdmmcFatOracle, ImagesMadeByMkfsFatAndMcopyReadBackThroughTheStack) {
    TempFile image("sdmmc_mkfs");
    uint64_t sectors = (640ull << 20) / kSector;
    ASSERT_EQ(truncate(image.path().c_str(), (off_t)(sectors * kSector)), 0);
    std::vector<Partition> parts = {
        {0x06, 2048, kBackupSectors},
        {0x0C, 2048 + kBackupSectors, sectors - 2048 - kBackupSectors}};
    write_mbr(image.path(), parts);
    mkfs_fat(image.path(), parts[0], 16);
    mkfs_fat(image.path(), parts[1], 32);
    Tree trees[2] = {test_tree(2048, 70000), test_tree(4096, 3ull << 20)};
    for (int v = 0; v < 2; v++)
        mtools_put(image.path(), parts[v], trees[v]);

    CardBoard board(image_card(SdCardKind::MmcHigh, image.path()));
    auto volumes = std::make_unique<Volumes>();
    FRESULT checked[2] = {FR_INT_ERR, FR_INT_ERR};
    std::string problem[2];
    BYTE types[2] = {0, 0};
    ASSERT_EQ(
        board.run([&] {
            EXPECT_TRUE(volumes->run([&] {
                for (int v = 0; v < 2; v++) {
                    std::string volume = std::to_string(v) + ":";
                    if (f_mount(&volumes->fs[v], volume.c_str(), 1) != FR_OK)
                        continue;
                    types[v] = volumes->fs[v].fs_type;
                    checked[v] = check_tree(volume + "/", trees[v], problem[v]);
                }
            }));
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(types[0], FS_FAT16);
    EXPECT_EQ(types[1], FS_FAT32);
    for (int v = 0; v < 2; v++) {
        EXPECT_EQ(checked[v], FR_OK);
        EXPECT_EQ(problem[v], "");
    }
}

// The storage service's make-partitions on a 4 GiB card: partition 1 of 524288 sectors,
// partition 2 the rest, both exFAT.
TEST(SdmmcFatOracle, AFourGibCardGetsTheTwoPartitionLayout) {
    TempFile image("sdmmc_4g");
    TempFile part("sdmmc_4g_part");
    FRESULT made = FR_INT_ERR;
    DRESULT counted = RES_ERROR;
    LBA_t sectors = 0;
    {
        CardBoard board(image_card(SdCardKind::SdV2High, image.path(), 4ull << 30));
        auto volumes = std::make_unique<Volumes>();
        ASSERT_EQ(
            board.run([&] {
                EXPECT_TRUE(volumes->run([&] {
                    counted = sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
                    made = partition_and_format(sectors, FM_EXFAT, FM_EXFAT);
                }));
            }),
            sim::RunResult::Condition);
    }
    ASSERT_EQ(counted, RES_OK);
    EXPECT_EQ(sectors, 8388608u);
    ASSERT_EQ(made, FR_OK);
    std::vector<Partition> parts = read_mbr(image.path());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].sectors, 524288u);
    EXPECT_EQ(parts[1].start, parts[0].start + parts[0].sectors);
    EXPECT_EQ(parts[1].start + parts[1].sectors, 8388608u);
    for (const Partition& p : parts) {
        EXPECT_EQ(p.type, 0x07); // exFAT
        std::string output;
        EXPECT_EQ(run("fsck.exfat -n " + extract(image.path(), p, part.path()), &output), 0)
            << output;
    }
}

} // namespace
