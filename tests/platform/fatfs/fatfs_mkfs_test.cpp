// f_mkfs and f_fdisk: the type and cluster size chosen for a volume, the refusals, alignment,
// and the card layout the storage service asks for.

#include "fat_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace fat_test;

struct MkfsCase {
    const char* name;
    uint64_t partition; // sectors
    BYTE fmt;
    DWORD au;
    FRESULT result;
    BYTE type;
    WORD csize;
};

void PrintTo(const MkfsCase& c, std::ostream* os) {
    *os << c.name;
}

const MkfsCase mkfs_cases[] = {
    {"any_tiny_is_fat12", 4000, FM_ANY, 0, FR_OK, FS_FAT12, 1},
    {"any_small_is_fat12_with_bigger_clusters", 8300, FM_ANY, 0, FR_OK, FS_FAT12, 4},
    {"any_is_fat16_from_8400", 8400, FM_ANY, 0, FR_OK, FS_FAT16, 2},
    {"any_256mib_is_fat16", 524288, FM_ANY, 0, FR_OK, FS_FAT16, 8},
    {"any_1gib_is_fat32", 2097152, FM_ANY, 0, FR_OK, FS_FAT32, 8},
    {"any_64gib_is_exfat", 134217728, FM_ANY, 0, FR_OK, FS_EXFAT, 256},
    {"exfat_on_request", 4000, FM_EXFAT, 0, FR_OK, FS_EXFAT, 8},
    {"exfat_256mib", 524288, FM_EXFAT, 0, FR_OK, FS_EXFAT, 8},
    {"exfat_4gib", 8388608, FM_EXFAT, 0, FR_OK, FS_EXFAT, 64},
    {"exfat_cluster_size_asked", 40000, FM_EXFAT, 65536, FR_OK, FS_EXFAT, 128},
    {"fat32_on_request", 140000, FM_FAT32, 0, FR_OK, FS_FAT32, 1},
    {"fat32_too_small", 60000, FM_FAT32, 0, FR_MKFS_ABORTED, 0, 0},
    {"fat_only_too_big_for_fat16", 8388608, FM_FAT, 0, FR_MKFS_ABORTED, 0, 0},
    {"fat_or_exfat_takes_exfat_when_fat16_cannot",
     8388608,
     FM_FAT | FM_EXFAT,
     0,
     FR_OK,
     FS_EXFAT,
     64},
    {"cluster_size_decides_fat12_or_16", 40000, FM_FAT, 8192, FR_OK, FS_FAT12, 16},
    {"cluster_size_too_big_for_fat", 40000, FM_FAT, 65536, FR_MKFS_ABORTED, 0, 0},
    {"exfat_too_small", 2000, FM_EXFAT, 0, FR_MKFS_ABORTED, 0, 0},
    {"cluster_size_not_a_power_of_two", 40000, FM_ANY, 3000, FR_INVALID_PARAMETER, 0, 0},
};

class MkfsTest : public ::testing::TestWithParam<MkfsCase> {};

TEST_P(MkfsTest, ChoosesTypeAndClusterSize) {
    const MkfsCase& c = GetParam();
    TempDir dir;
    ImageDisk disk(dir / "card.img", 2048 + c.partition);
    Work work;
    LBA_t sizes[4] = {(LBA_t)c.partition, 0, 0, 0};
    ASSERT_EQ(f_fdisk(0, sizes, work.bytes), FR_OK);
    ASSERT_EQ(partition_of(disk.path(), 0).count, c.partition);
    MKFS_PARM opt = {c.fmt, 0, 0, 0, c.au};
    ASSERT_EQ(f_mkfs("0:", &opt, work.bytes, sizeof(work.bytes)), c.result);
    if (c.result != FR_OK)
        return;
    FATFS fs = {};
    VolumeGuard guard;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(fs.fs_type, c.type);
    EXPECT_EQ(fs.csize, c.csize);
    EXPECT_LE((uint64_t)fs.database + (uint64_t)(fs.n_fatent - 2) * fs.csize, 2048 + c.partition);
    const uint8_t types[] = {0, 0x01, 0x06, 0x0C, 0x07};
    EXPECT_EQ(
        partition_of(disk.path(), 0).type,
        fs.fs_type == FS_FAT16 && c.partition < 65536 ? 0x04 : types[fs.fs_type]);
    DWORD nfree;
    FATFS* vol;
    ASSERT_EQ(f_getfree("0:", &nfree, &vol), FR_OK);
    // Empty but for the root folder (and on exFAT the bitmap and up-case table).
    EXPECT_GT(nfree, (fs.n_fatent - 2) * 9 / 10);
    EXPECT_LT(nfree, fs.n_fatent - 2 + (fs.fs_type <= FS_FAT16 ? 1 : 0));
    f_mount(nullptr, "0:", 0);
    EXPECT_EQ(disk.out_of_range, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MkfsTest, ::testing::ValuesIn(mkfs_cases), [](const auto& info) {
    return std::string(info.param.name);
});

TEST(Mkfs, NeedsAWorkAreaAndAPartition) {
    TempDir dir;
    ImageDisk disk(dir / "card.img", 20000);
    Work work;
    EXPECT_EQ(f_mkfs("0:", nullptr, work.bytes, 511), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_mkfs("0:", nullptr, nullptr, 512), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_mkfs("0:", nullptr, work.bytes, 512), FR_MKFS_ABORTED)
        << "a blank drive has no partition 1";
    EXPECT_EQ(f_mkfs("3:", nullptr, work.bytes, 512), FR_INVALID_DRIVE);
    LBA_t sizes[4] = {100, 0, 0, 0};
    ASSERT_EQ(f_fdisk(0, sizes, work.bytes), FR_OK);
    EXPECT_EQ(f_mkfs("1:", nullptr, work.bytes, 512), FR_MKFS_ABORTED);
    EXPECT_EQ(f_mkfs("0:", nullptr, work.bytes, 512), FR_OK) << "one sector of work area is enough";
    MKFS_PARM bad_fats = {FM_ANY, 3, 0, 0, 0};
    EXPECT_EQ(f_mkfs("0:", &bad_fats, work.bytes, 512), FR_INVALID_PARAMETER);
    disk.status = STA_PROTECT;
    EXPECT_EQ(f_mkfs("0:", nullptr, work.bytes, 512), FR_WRITE_PROTECTED);
}

TEST(Mkfs, AlignsTheDataAreaToTheEraseBlock) {
    for (BYTE fmt : {FM_FAT, FM_FAT32, FM_EXFAT}) {
        TempDir dir;
        ImageDisk disk(dir / "card.img", 200000);
        disk.block_size = 128;
        MKFS_PARM opt = {fmt, 0, 0, 0, 0};
        ASSERT_EQ(make_volumes({100}, opt), FR_OK);
        FATFS fs = {};
        VolumeGuard guard;
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        EXPECT_EQ(fs.database % 128, 0u) << "format " << (int)fmt;
        f_mount(nullptr, "0:", 0);
    }
}

TEST(Mkfs, FormattingInvalidatesTheVolumeAndItsFiles) {
    TempDir dir;
    ImageDisk disk(dir / "card.img", 20000);
    MKFS_PARM opt = {FM_FAT, 0, 0, 0, 0};
    ASSERT_EQ(make_volumes({100}, opt), FR_OK);
    FATFS fs = {};
    VolumeGuard guard;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(write_whole("0:/old", pattern(10, 1)), FR_OK);
    FIL f = {};
    ASSERT_EQ(f_open(&f, "0:/old", FA_READ), FR_OK);
    Work work;
    MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &exfat, work.bytes, sizeof(work.bytes)), FR_OK);
    char c;
    UINT n;
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_INVALID_OBJECT);
    FILINFO info;
    EXPECT_EQ(f_stat("0:/old", &info), FR_NO_FILE)
        << "the registered volume mounts the new file system";
    EXPECT_EQ(fs.fs_type, FS_EXFAT);
    f_mount(nullptr, "0:", 0);
}

TEST(Fdisk, AFourGibCardGetsTheStorageLayout) {
    TempDir dir;
    const uint64_t card = 4ull * 1024 * 1024 * 1024 / 512;
    ImageDisk disk(dir / "card.img", card);
    disk.block_size = 512; // what the card glue reports
    Work work;
    LBA_t sizes[4] = {0x80000, (LBA_t)(card - 0x80000), 0, 0};
    ASSERT_EQ(f_fdisk(0, sizes, work.bytes), FR_OK);
    Partition p1 = partition_of(disk.path(), 0), p2 = partition_of(disk.path(), 1);
    EXPECT_EQ(p1.start, 2048u);
    EXPECT_EQ(p1.count, 524288u);
    EXPECT_EQ(p2.start, 2048u + 524288u);
    EXPECT_EQ(p2.start + p2.count, card) << "partition 2 holds the rest";
    EXPECT_EQ(partition_of(disk.path(), 2).count, 0u);
    MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:/", &exfat, work.bytes, 512), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", &exfat, work.bytes, 512), FR_OK);
    FATFS bkp = {}, ext = {};
    VolumeGuard guard;
    ASSERT_EQ(f_mount(&bkp, "0:/", 1), FR_OK);
    ASSERT_EQ(f_mount(&ext, "1:/", 1), FR_OK);
    EXPECT_EQ(bkp.fs_type, FS_EXFAT);
    EXPECT_EQ(ext.fs_type, FS_EXFAT);
    EXPECT_EQ(bkp.volsize, 524288u);
    EXPECT_EQ(partition_of(disk.path(), 0).type, 0x07);
    EXPECT_EQ(partition_of(disk.path(), 1).type, 0x07);
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    EXPECT_EQ(disk.out_of_range, 0u);
}

TEST(Fdisk, PercentagesAndCuttingAtTheEnd) {
    TempDir dir;
    ImageDisk disk(dir / "card.img", 100000);
    Work work;
    LBA_t halves[4] = {50, 50, 0, 0};
    ASSERT_EQ(f_fdisk(0, halves, work.bytes), FR_OK);
    Partition a = partition_of(disk.path(), 0), b = partition_of(disk.path(), 1);
    EXPECT_EQ(a.start, 2048u);
    EXPECT_EQ(a.count, 50000u);
    EXPECT_EQ(b.start % 2048, 0u);
    EXPECT_GE(b.start, a.start + a.count);
    EXPECT_EQ(b.start + b.count, 100000u) << "the second half is cut at the end of the drive";
    LBA_t none[4] = {0, 0, 0, 0};
    EXPECT_EQ(f_fdisk(0, none, work.bytes), FR_MKFS_ABORTED);
    EXPECT_EQ(f_fdisk(1, halves, work.bytes), FR_INVALID_DRIVE);
    EXPECT_EQ(f_fdisk(0, halves, nullptr), FR_NOT_ENOUGH_CORE);
}

} // namespace
