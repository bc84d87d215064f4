// Power cut during an exFAT folder change, then the same change made again, as the updater does
// after a restart: the volume must pass fsck.exfat -n and hold what one uncut change gives, with
// no cluster in use counted free. The cut falls after every write of the change in turn (the drive
// takes the earlier writes whole and none after), so every state a cut can leave on the card is
// tried. The files before the change vary in number, so that its entry set meets each place in a
// folder sector, the ones where a set would cross into the next sector among them.
// Then torn sets made directly (one of a set's two sectors put back as it was): a create over
// one replaces it, an unlink removes it, a mkdir on a torn folder mends it, other opens refuse
// it, and a lookup of another name passes it over.

#include "fat_test_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace fat_test;

constexpr uint64_t kSectors = 20480;
constexpr int kPaddingFiles = 16; // 3-entry sets: every start in a 16-entry sector

struct CutCase {
    const char* name;
    std::string old_file; // a file (in "0:/sub") made uncut before the change, or none
    bool old_folder;      // "0:/new0" exists before the change
    std::function<void()> change;
    Tree expect; // under "0:/sub" and "0:/new0", besides the padding
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<uint8_t> kOld = pattern(3000, 1), kNew = pattern(5000, 2);

// A name too long for a set in one sector (17 entries): its updates write two sectors.
const std::string kLong = "sub/" + std::string(220, 'L') + ".bin";

void make_folder() {
    FRESULT res = f_mkdir("0:/new0");
    ASSERT_TRUE(res == FR_OK || res == FR_EXIST) << res;
    ASSERT_EQ(write_whole("0:/new0/g.bin", kNew), FR_OK);
}

std::function<void()> rewrite(const std::string& name) {
    return [name] { ASSERT_EQ(write_whole("0:/" + name, kNew), FR_OK); };
}

std::function<void()> remove(const std::string& name) {
    return [name] {
        FRESULT res = f_unlink(("0:/" + name).c_str());
        ASSERT_TRUE(res == FR_OK || res == FR_NO_FILE) << res;
    };
}

Tree tree_of(std::vector<std::pair<std::string, std::vector<uint8_t>>> files, bool folder) {
    Tree t;
    t.dirs.insert("sub");
    if (folder)
        t.dirs.insert("new0");
    for (auto& [name, bytes] : files)
        t.files[name] = bytes;
    return t;
}

// A fresh exFAT volume on the registered disk, mounted as 0: on `fs`, with an empty "sub".
void mount_fresh_volume(FATFS* fs) {
    MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 1024};
    ASSERT_EQ(make_volumes({100}, opt), FR_OK);
    ASSERT_EQ(f_mount(fs, "0:", 1), FR_OK);
    ASSERT_EQ(f_mkdir("0:/sub"), FR_OK);
}

const CutCase kCases[] = {
    {"Mkdir", "", false, make_folder, tree_of({{"new0/g.bin", kNew}}, true)},
    {"Create", "", false, rewrite("sub/f.bin"), tree_of({{"sub/f.bin", kNew}}, false)},
    {"Rewrite", "sub/f.bin", false, rewrite("sub/f.bin"), tree_of({{"sub/f.bin", kNew}}, false)},
    {"Unlink", "sub/f.bin", false, remove("sub/f.bin"), tree_of({}, false)},
    {"WriteInFolder", "", true, make_folder, tree_of({{"new0/g.bin", kNew}}, true)},
    // Sets across a sector boundary: a cut between their two sectors tears them, and the change
    // made again finds the torn set and replaces or removes it.
    {"RewriteLongName", kLong, false, rewrite(kLong), tree_of({{kLong, kNew}}, false)},
    {"UnlinkLongName", kLong, false, remove(kLong), tree_of({}, false)},
};

class PowerCut : public ::testing::TestWithParam<CutCase> {
  protected:
    // A fresh card: padding files in "0:/" and "0:/sub", then what the case starts from.
    void fresh_card(int padding) {
        disk_.reset();
        disk_.emplace(dir_ / "card.img", kSectors);
        FATFS fs = {};
        ASSERT_NO_FATAL_FAILURE(mount_fresh_volume(&fs));
        for (int i = 0; i < padding; i++) {
            ASSERT_EQ(write_whole("0:/p" + std::to_string(i), pattern(10, i)), FR_OK);
            ASSERT_EQ(write_whole("0:/sub/p" + std::to_string(i), pattern(10, i)), FR_OK);
        }
        if (!GetParam().old_file.empty()) {
            ASSERT_EQ(write_whole("0:/" + GetParam().old_file, kOld), FR_OK);
        }
        if (GetParam().old_folder) {
            ASSERT_EQ(f_mkdir("0:/new0"), FR_OK);
        }
        ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    }

    // Runs the change with the writes after the first `writes` lost (-1: none lost); returns
    // the writes it asked for. Failures in a cut run are the cut's, not the layer's: the change
    // is made again after it.
    int run_change(int writes) {
        int asked = 0;
        disk_->fail = [&](bool write, LBA_t, UINT) {
            return write && ++asked > writes && writes >= 0;
        };
        FATFS fs = {};
        if (writes < 0) {
            EXPECT_EQ(f_mount(&fs, "0:", 1), FR_OK);
            GetParam().change();
        } else {
            testing::TestPartResultArray ignored;
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &ignored);
            if (f_mount(&fs, "0:", 1) == FR_OK)
                GetParam().change();
        }
        f_mount(nullptr, "0:", 0);
        disk_->fail = nullptr;
        return asked;
    }

    // The card after the change: clean, as expected, free clusters as given.
    void check_card(const std::string& what, int padding, std::optional<DWORD>* free_clusters) {
        SCOPED_TRACE(what);
        Partition p = partition_of(disk_->path(), 0);
        extract_partition(disk_->path(), p, dir_ / "volume.img");
        Shell fsck = sh("fsck.exfat -n " + quote((dir_ / "volume.img").string()));
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        FATFS fs = {};
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        Tree got = get_tree("0:");
        Tree expect = GetParam().expect;
        for (int i = 0; i < padding; i++) {
            expect.files["p" + std::to_string(i)] = pattern(10, i);
            expect.files["sub/p" + std::to_string(i)] = pattern(10, i);
        }
        EXPECT_TRUE(got == expect);
        DWORD n = 0;
        FATFS* f = nullptr;
        EXPECT_EQ(f_getfree("0:", &n, &f), FR_OK);
        if (!free_clusters->has_value())
            *free_clusters = n;
        // A cut between a bitmap write and the entry that names (or gave up) its clusters
        // may leave them allocated to nothing; more free than uncut would be a chain freed
        // while a file still names it.
        EXPECT_LE(n, **free_clusters) << "clusters in use counted free";
        f_mount(nullptr, "0:", 0);
    }

    TempDir dir_;
    std::optional<ImageDisk> disk_;
};

TEST_P(PowerCut, ChangeMadeAgainLeavesACleanVolume) {
    for (int padding = 0; padding < kPaddingFiles; padding++) {
        SCOPED_TRACE("padding files: " + std::to_string(padding));
        fresh_card(padding);
        int writes = run_change(-1);
        std::optional<DWORD> free_clusters;
        check_card("uncut", padding, &free_clusters);
        for (int cut = 0; cut < writes; cut++) {
            fresh_card(padding);
            run_change(cut);
            run_change(-1);
            check_card("cut after write " + std::to_string(cut), padding, &free_clusters);
            if (HasFailure())
                return;
        }
    }
}

// A set moved on to the next sector leaves free entries behind, end-of-folder marks among them
// when it is the folder's last (after a removed one too): the folder must not end there.
TEST(SetPlacement, EveryPlaceInASectorStaysListed) {
    TempDir dir;
    for (int padding = 1; padding <= kPaddingFiles; padding++) {
        for (size_t name_len : {4u, 20u, 40u, 200u}) { // sets of 3, 4, 5 and 16 entries
            SCOPED_TRACE(
                "padding files: " + std::to_string(padding) +
                ", name units: " + std::to_string(name_len));
            ImageDisk disk(dir / "card.img", kSectors);
            FATFS fs = {};
            VolumeGuard guard;
            ASSERT_NO_FATAL_FAILURE(mount_fresh_volume(&fs));
            Tree expect;
            expect.dirs.insert("sub");
            for (int i = 0; i < padding; i++) {
                std::string name = "sub/p" + std::to_string(i);
                ASSERT_EQ(write_whole("0:/" + name, pattern(10, i)), FR_OK);
                expect.files[name] = pattern(10, i);
            }
            std::string last = "sub/p" + std::to_string(padding - 1);
            ASSERT_EQ(f_unlink(("0:/" + last).c_str()), FR_OK);
            expect.files.erase(last);
            std::string name = "sub/" + std::string(name_len, 'n');
            ASSERT_EQ(write_whole("0:/" + name, pattern(20, 7)), FR_OK);
            expect.files[name] = pattern(20, 7);
            EXPECT_TRUE(get_tree("0:") == expect);
            ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
            ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
            EXPECT_TRUE(get_tree("0:") == expect);
            f_mount(nullptr, "0:", 0);
            Partition p = partition_of(disk.path(), 0);
            extract_partition(disk.path(), p, dir / "volume.img");
            Shell fsck = sh("fsck.exfat -n " + quote((dir / "volume.img").string()));
            EXPECT_EQ(fsck.status, 0) << fsck.output;
            if (HasFailure())
                return;
        }
    }
}

// Torn sets made directly: a set across a sector boundary, its file entry the last of the first
// sector, is changed, and one of its two sectors is then put back as it was before.
struct TornCase {
    const char* name;
    bool folder;    // the set is a folder's, changed by its growth; else a file's, rewritten
    bool first_new; // the first sector (file entry) changed and the second not; or the reverse
    std::function<void(const std::string&)> then; // what comes after, on the torn set's path
    bool clean;                                   // fsck.exfat passes afterwards
    std::vector<std::string> listed;              // what "0:/sub" lists afterwards
};

void PrintTo(const TornCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kFolder = std::string(220, 'D');

void create_over(const std::string& path) {
    EXPECT_EQ(write_whole(path, kNew), FR_OK);
    EXPECT_EQ(read_whole(path), kNew);
}

void unlink_it(const std::string& path) {
    EXPECT_EQ(f_unlink(path.c_str()), FR_OK);
    FILINFO fno;
    EXPECT_EQ(f_stat(path.c_str(), &fno), FR_NO_FILE);
}

void open_it(const std::string& path) {
    FIL f = {};
    EXPECT_EQ(f_open(&f, path.c_str(), FA_READ), FR_INT_ERR);
    EXPECT_EQ(f_open(&f, path.c_str(), FA_WRITE | FA_OPEN_ALWAYS), FR_INT_ERR);
    EXPECT_EQ(f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_NEW), FR_EXIST);
}

void other_name(const std::string& path) {
    FILINFO fno;
    std::string other = path.substr(0, path.size() - 5) + "X.bin"; // same length, one unit off
    EXPECT_EQ(f_stat(other.c_str(), &fno), FR_NO_FILE);
    EXPECT_EQ(write_whole(other, kNew), FR_OK);
    EXPECT_EQ(read_whole(other), kNew);
}

void mkdir_again(const std::string& path) {
    EXPECT_EQ(f_mkdir(path.c_str()), FR_EXIST);
    EXPECT_EQ(write_whole(path + "/late.bin", kNew), FR_OK);
}

std::string name_of(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

const std::string kLongName = name_of(kLong);

const TornCase kTornCases[] = {
    {"CreateOverFirstNew", false, true, create_over, true, {kLongName}},
    {"CreateOverSecondNew", false, false, create_over, true, {kLongName}},
    {"UnlinkFirstNew", false, true, unlink_it, true, {}},
    {"UnlinkSecondNew", false, false, unlink_it, true, {}},
    {"OpenFirstNew", false, true, open_it, false, {}},
    {"OpenSecondNew", false, false, open_it, false, {}},
    {"OtherNameFirstNew", false, true, other_name, false, {std::string(219, 'L') + "X.bin"}},
    {"MkdirFirstNew", true, true, mkdir_again, true, {kFolder}},
    {"MkdirSecondNew", true, false, mkdir_again, true, {kFolder}},
};

class TornSet : public ::testing::TestWithParam<TornCase> {};

TEST_P(TornSet, IsReplacedOrRemovedOrRefused) {
    const TornCase& c = GetParam();
    TempDir dir;
    ImageDisk disk(dir / "card.img", kSectors);
    FATFS fs = {};
    VolumeGuard guard;
    ASSERT_NO_FATAL_FAILURE(mount_fresh_volume(&fs));
    std::string path = "0:/" + (c.folder ? "sub/" + kFolder : kLong);
    // Short sets before it until the long one's file entry is the last of a sector.
    LBA_t first = 0;
    for (int padding = 0; padding < kPaddingFiles && !first; padding++) {
        ASSERT_EQ(c.folder ? f_mkdir(path.c_str()) : write_whole(path, kOld), FR_OK);
        ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
        for (LBA_t s = 0; s < kSectors && !first; s++) {
            std::vector<uint8_t> b = disk.read(s, 1);
            if (b[480] == 0x85 && b[481] == 16)
                first = s;
        }
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        if (!first) {
            ASSERT_EQ(f_unlink(path.c_str()), FR_OK);
            ASSERT_EQ(
                write_whole("0:/sub/p" + std::to_string(padding), pattern(10, padding)), FR_OK);
        }
    }
    ASSERT_NE(first, 0u) << "no place found where the set crosses a sector boundary";
    std::vector<uint8_t> before = disk.read(first, 2);
    if (c.folder) {
        for (int i = 0; i < 12; i++) // past one 1 KiB cluster: the folder grows
            ASSERT_EQ(write_whole(path + "/f" + std::to_string(i), pattern(10, i)), FR_OK);
    } else {
        ASSERT_EQ(write_whole(path, kNew), FR_OK);
    }
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    std::vector<uint8_t> after = disk.read(first, 2);
    ASSERT_NE(
        std::vector<uint8_t>(before.begin(), before.begin() + 512),
        std::vector<uint8_t>(after.begin(), after.begin() + 512));
    ASSERT_NE(
        std::vector<uint8_t>(before.begin() + 512, before.end()),
        std::vector<uint8_t>(after.begin() + 512, after.end()));
    LBA_t back = c.first_new ? first + 1 : first;
    disk.write(
        back,
        std::vector<uint8_t>(
            before.begin() + (back - first) * 512, before.begin() + (back - first + 1) * 512));

    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    c.then(path);
    std::vector<std::string> listed;
    DIR d;
    FILINFO fno;
    ASSERT_EQ(f_opendir(&d, "0:/sub"), FR_OK);
    while (f_readdir(&d, &fno) == FR_OK && fno.fname[0]) {
        if (fno.fname[0] != 'p')
            listed.push_back(fno.fname);
    }
    f_closedir(&d);
    EXPECT_EQ(listed, c.listed);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    Partition p = partition_of(disk.path(), 0);
    extract_partition(disk.path(), p, dir / "volume.img");
    Shell fsck = sh("fsck.exfat -n " + quote((dir / "volume.img").string()));
    EXPECT_EQ(fsck.status == 0, c.clean) << fsck.output;
}

INSTANTIATE_TEST_SUITE_P(ExFat, TornSet, ::testing::ValuesIn(kTornCases), [](const auto& info) {
    return std::string(info.param.name);
});

INSTANTIATE_TEST_SUITE_P(ExFat, PowerCut, ::testing::ValuesIn(kCases), [](const auto& info) {
    return std::string(info.param.name);
});

} // namespace
