// Randomly damaged volumes: a sound volume of each type gets a few bytes of its boot sectors,
// FAT, bitmap or folders changed, then a workload of listing, reading, writing and removing runs
// over it. Whatever the results, nothing may crash, hang, or ask the drive for a sector past
// its end (the sanitizer build also checks every memory access). Seeds are fixed: every run
// meets the same damage.

#include "fat_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace {

using namespace fat_test;

constexpr uint32_t SS = FATFS_SECTOR_SIZE;

struct MutationKind {
    const char* name;
    uint64_t sectors;
    BYTE fmt;
    DWORD au;
};

void PrintTo(const MutationKind& c, std::ostream* os) {
    *os << c.name;
}

const MutationKind mutation_kinds[] = {
    {"FAT12", 8192, FM_FAT, 0},
    {"FAT16", 24576, FM_FAT, 512},
    {"FAT32", 139264, FM_FAT32, 0},
    {"exFAT", 16384, FM_EXFAT, 512},
};

// Visits the tree below path with bounded depth and breadth, touching every entry.
void walk(const std::string& path, int depth, int& budget) {
    DIR d = {};
    if (depth > 8 || f_opendir(&d, path.c_str()) != FR_OK)
        return;
    std::vector<std::pair<std::string, bool>> entries;
    for (int i = 0; i < 300 && budget > 0; i++, budget--) {
        FILINFO info;
        if (f_readdir(&d, &info) != FR_OK || !info.fname[0])
            break;
        entries.push_back({path + "/" + info.fname, (info.fattrib & AM_DIR) != 0});
    }
    f_closedir(&d);
    for (const auto& [p, is_dir] : entries) {
        FILINFO info;
        f_stat(p.c_str(), &info);
        if (is_dir) {
            walk(p, depth + 1, budget);
            continue;
        }
        FIL f = {};
        if (f_open(&f, p.c_str(), FA_READ | FA_WRITE) != FR_OK &&
            f_open(&f, p.c_str(), FA_READ) != FR_OK)
            continue;
        std::vector<uint8_t> buf(4096);
        UINT n;
        for (int k = 0; k < 16 && f_read(&f, buf.data(), (UINT)buf.size(), &n) == FR_OK && n; k++) {
        }
        f_lseek(&f, f_size(&f) / 2);
        f_read(&f, buf.data(), 700, &n);
        if (f.flag & FA_WRITE) {
            f_write(&f, buf.data(), 1000, &n);
            f_truncate(&f);
        }
        f_close(&f);
    }
}

void workload() {
    FATFS fs = {};
    VolumeGuard guard;
    if (f_mount(&fs, "0:", 1) != FR_OK)
        return;
    int budget = 2000;
    walk("0:", 0, budget);
    std::vector<uint8_t> data = pattern(9000, 7);
    write_whole("0:/new file with a long name.bin", data);
    f_mkdir("0:/docs/new folder");
    write_whole("0:/docs/new folder/x.txt", data);
    f_unlink("0:/docs/Größe und Maße.txt");
    f_unlink("0:/deep/a/b/c/d/e/f/g/leaf.txt");
    f_unlink("0:/deep/a/b/c/d/e/f/g");
    DWORD nfree;
    FATFS* vol;
    f_getfree("0:", &nfree, &vol);
    char label[34];
    f_getlabel("0:", label, nullptr);
    f_setlabel("0:DAMAGED");
}

class MutationTest : public ::testing::TestWithParam<MutationKind> {};

TEST_P(MutationTest, DamageNeverBreaksTheLayer) {
    const MutationKind& k = GetParam();
    TempDir dir;
    std::vector<LBA_t> targets; // sectors worth damaging
    {
        ImageDisk disk(dir / "card.img", k.sectors);
        MKFS_PARM opt = {k.fmt, 0, 0, 0, k.au};
        ASSERT_EQ(make_volumes({100}, opt), FR_OK);
        FATFS fs = {};
        VolumeGuard guard;
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        put_tree("0:", sample_tree(fs.csize * SS, 40000));
        for (LBA_t s = 0; s < 12; s++)
            targets.push_back(fs.volbase + s);
        for (LBA_t s = 0; s < 4; s++)
            targets.push_back(fs.fatbase + s);
        LBA_t root = fs.fs_type == FS_EXFAT || fs.fs_type == FS_FAT32
                         ? fs.database + (fs.dirbase - 2) * fs.csize
                         : fs.dirbase;
        for (LBA_t s = 0; s < 4; s++)
            targets.push_back(root + s);
        if (fs.bitbase)
            targets.push_back(fs.bitbase);
        for (const char* sub :
             {"0:/docs",
              "0:/deep",
              "0:/deep/a/b",
              "0:/A folder with a rather long name that goes on and on"}) {
            DIR d = {};
            ASSERT_EQ(f_opendir(&d, sub), FR_OK);
            targets.push_back(fs.database + (d.obj.sclust - 2) * fs.csize);
        }
        targets.push_back(0);
        f_mount(nullptr, "0:", 0);
    }
    stdfs::copy_file(dir / "card.img", dir / "pristine.img");
    std::ifstream pristine(dir / "pristine.img", std::ios::binary);
    auto original = [&](LBA_t s) {
        std::vector<uint8_t> data(SS);
        pristine.seekg((std::streamoff)s * SS);
        pristine.read((char*)data.data(), SS);
        return data;
    };

    ImageDisk disk(dir / "card.img");
    std::mt19937 rng(20240517u + (uint32_t)k.sectors);
    for (int round = 0; round < 250; round++) {
        std::vector<LBA_t> touched;
        int edits = 1 + (int)(rng() % 4);
        for (int e = 0; e < edits; e++) {
            LBA_t s = targets[rng() % targets.size()];
            auto data = disk.read(s, 1);
            if (rng() % 2) {
                data[rng() % SS] = (uint8_t)rng();
            } else {
                // A random 32-bit value where folder entries keep clusters and sizes.
                size_t at = (rng() % (SS / 32)) * 32 + (size_t)(rng() % 8) * 4;
                uint32_t v = rng() % 3 ? (uint32_t)rng() % 4096 : (uint32_t)rng();
                for (int b = 0; b < 4; b++)
                    data[at + b] = (uint8_t)(v >> (8 * b));
            }
            disk.write(s, data);
            touched.push_back(s);
        }
        disk.logging = true;
        workload();
        disk.logging = false;
        EXPECT_EQ(disk.out_of_range, 0u) << "round " << round;
        for (const auto& r : disk.log) {
            for (UINT i = 0; r.write && i < r.count; i++)
                touched.push_back(r.sector + i);
        }
        disk.log.clear();
        for (LBA_t s : touched)
            disk.write(s, original(s));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, MutationTest, ::testing::ValuesIn(mutation_kinds), [](const auto& info) {
        return std::string(info.param.name);
    });

} // namespace
