// Indexes of large exFAT folders: a folder changed with one is written byte for byte as it is
// written without, lookups in it read a few sectors whatever its size, and a layer lent no
// memory (or refused it) walks folders as before.

#include "fat_volume_fixture.h"

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace fat_test;

// An exFAT volume large enough for folders of thousands of entries.
class IndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        disk = std::make_unique<ImageDisk>(dir / "card.img", 262144);
        MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 4096};
        ASSERT_EQ(make_volumes({100}, opt), FR_OK);
    }
    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        fatfs_memory_register(nullptr, nullptr);
    }

    // Creates, looks up (in other case too), removes and creates again in one folder of `files`
    // entries, names of several lengths so that sets of 3 to 5 entries leave holes of every
    // size; returns what each lookup answered.
    std::string script(int files) {
        std::string answers;
        EXPECT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        EXPECT_EQ(f_mkdir("0:/big"), FR_OK);
        auto name = [](int n) {
            return "0:/big/" + std::string(1 + (n * 7) % 40, 'a' + n % 26) + std::to_string(n);
        };
        for (int n = 0; n < files; n++)
            EXPECT_EQ(write_whole(name(n), pattern((size_t)(n % 3) * 700, (uint32_t)n)), FR_OK);
        std::mt19937 rng(7);
        for (int k = 0; k < files; k++) {
            int n = (int)(rng() % (unsigned)(files + files / 4)); // a fifth of them missing
            std::string path = name(n);
            if (k % 2) {
                for (char& c : path)
                    c = (char)std::toupper((unsigned char)c);
            }
            FILINFO info;
            FRESULT res = f_stat(path.c_str(), &info);
            answers += std::to_string(res) + ":" + (res == FR_OK ? info.fname : "") + " ";
        }
        for (int n = 0; n < files; n += 3)
            EXPECT_EQ(f_unlink(name(n).c_str()), FR_OK);
        for (int n = 0; n < files; n += 6)
            EXPECT_EQ(write_whole(name(n + files), pattern(100, (uint32_t)n)), FR_OK);
        EXPECT_EQ(f_mkdir("0:/big/inner"), FR_OK);
        for (int n = 1; n < files; n += 3)
            EXPECT_EQ(f_unlink(name(n).c_str()), FR_OK);
        for (int n = 0; n < files; n += 5) {
            FILINFO info;
            answers += std::to_string(f_stat(name(n + files).c_str(), &info)) + " ";
        }
        EXPECT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
        return answers;
    }

    std::vector<uint8_t> image() { return disk->read(0, (uint32_t)disk->sectors()); }

    TempDir dir;
    std::unique_ptr<ImageDisk> disk;
    FATFS fs = {};
};

TEST_F(IndexTest, AFolderChangedWithAnIndexIsWrittenAsWithout) {
    std::vector<uint8_t> blank = image();
    std::string walked = script(900);
    std::vector<uint8_t> without = image();
    disk->write(0, blank);
    fatfs_memory_register(malloc, free);
    std::string indexed = script(900);
    EXPECT_EQ(indexed, walked);
    EXPECT_TRUE(image() == without) << "the index changed what was written";
}

// Lookups in a folder of 6,000 files, found or not: a few sector reads each, not the folder.
TEST_F(IndexTest, LookupsInALargeFolderReadAFewSectors) {
    fatfs_memory_register(malloc, free);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(f_mkdir("0:/big"), FR_OK);
    const int files = 6000;
    for (int n = 0; n < files; n++) {
        FIL f;
        ASSERT_EQ(
            f_open(&f, ("0:/big/item" + std::to_string(n) + ".bin").c_str(), FA_CREATE_NEW), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    uint64_t before = disk->requests;
    for (int n = 0; n < 2 * files; n += 2) {
        FILINFO info;
        FRESULT res = f_stat(("0:/big/ITEM" + std::to_string(n) + ".bin").c_str(), &info);
        ASSERT_EQ(res, n < files ? FR_OK : FR_NO_FILE) << n;
    }
    double per_lookup = double(disk->requests - before) / files;
    EXPECT_LT(per_lookup, 3.0) << "a folder of 6,000 files holds some 1,100 sectors";
}

// The board may refuse the memory: lookups still find what is there, by walking.
TEST_F(IndexTest, RefusedMemoryLeavesFoldersWalked) {
    fatfs_memory_register([](size_t) -> void* { return nullptr; }, free);
    std::string refused = script(300);
    disk->write(0, std::vector<uint8_t>(disk->sectors() * FATFS_SECTOR_SIZE, 0));
    MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 4096};
    ASSERT_EQ(make_volumes({100}, opt), FR_OK);
    fatfs_memory_register(nullptr, nullptr);
    EXPECT_EQ(refused, script(300));
}

} // namespace
