#pragma once

// A fresh volume of each file system type on a sparse image, mounted as "0:".

#include "fat_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace fat_test {

struct VolumeKind {
    const char* name;
    uint64_t sectors; // of the whole drive; the partition starts 1 MiB in
    BYTE fmt;
    DWORD au;
    BYTE type;
};

// Small clusters where the type allows them, so that chains get long on small images.
inline const VolumeKind volume_kinds[] = {
    {"FAT12", 8192, FM_FAT, 0, FS_FAT12},
    {"FAT16", 40960, FM_FAT, 1024, FS_FAT16},
    {"FAT32", 139264, FM_FAT32, 0, FS_FAT32},
    {"exFAT", 20480, FM_EXFAT, 1024, FS_EXFAT},
};

inline std::string kind_name(const ::testing::TestParamInfo<VolumeKind>& info) {
    return info.param.name;
}

inline void PrintTo(const VolumeKind& k, std::ostream* os) {
    *os << k.name;
}

class VolumeTest : public ::testing::TestWithParam<VolumeKind> {
  protected:
    void SetUp() override {
        disk = std::make_unique<ImageDisk>(dir / "card.img", GetParam().sectors);
        MKFS_PARM opt = {GetParam().fmt, 0, 0, 0, GetParam().au};
        ASSERT_EQ(make_volumes({100}, opt), FR_OK);
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        ASSERT_EQ(fs.fs_type, GetParam().type);
    }

    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        EXPECT_EQ(disk->out_of_range, 0u) << "the layer asked for sectors past the drive's end";
    }

    DWORD cluster_bytes() const { return fs.csize * FATFS_SECTOR_SIZE; }

    DWORD free_clusters() {
        DWORD n = 0;
        FATFS* f = nullptr;
        EXPECT_EQ(f_getfree("0:", &n, &f), FR_OK);
        return n;
    }

    TempDir dir;
    std::unique_ptr<ImageDisk> disk;
    FATFS fs = {};
};

} // namespace fat_test
