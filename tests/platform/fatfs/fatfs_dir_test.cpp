// Folders, names and volumes on each volume type: listing (end and rewind), stat, mkdir and
// unlink with their refusals, which names are accepted and how they compare, labels, free space,
// the drive prefixes, and two volumes on one drive kept apart.

#include "fat_volume_fixture.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace fat_test;

class DirTest : public VolumeTest {
  protected:
    // Name -> FILINFO of every entry of a folder, read to the end; also checks that the end
    // stays the end.
    std::map<std::string, FILINFO> list(const char* path) {
        std::map<std::string, FILINFO> out;
        DIR d = {};
        EXPECT_EQ(f_opendir(&d, path), FR_OK) << path;
        for (;;) {
            FILINFO info;
            EXPECT_EQ(f_readdir(&d, &info), FR_OK);
            if (!info.fname[0])
                break;
            EXPECT_EQ(out.count(info.fname), 0u) << "listed twice: " << info.fname;
            out[info.fname] = info;
        }
        FILINFO after;
        EXPECT_EQ(f_readdir(&d, &after), FR_OK);
        EXPECT_EQ(after.fname[0], 0) << "the end of a folder stays the end";
        EXPECT_EQ(f_closedir(&d), FR_OK);
        return out;
    }
};

TEST_P(DirTest, ListingShowsWhatWasMadeAndARewindStartsOver) {
    ASSERT_EQ(f_mkdir("0:/sub"), FR_OK);
    ASSERT_EQ(write_whole("0:/sub/a.txt", pattern(10, 1)), FR_OK);
    ASSERT_EQ(write_whole("0:/sub/Second File.bin", pattern(5000, 2)), FR_OK);
    ASSERT_EQ(f_mkdir("0:/sub/inner"), FR_OK);
    auto entries = list("0:/sub");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries["a.txt"].fsize, 10u);
    EXPECT_EQ(entries["Second File.bin"].fsize, 5000u);
    EXPECT_TRUE(entries["inner"].fattrib & AM_DIR);
    EXPECT_EQ(entries["inner"].fsize, 0u);
    EXPECT_FALSE(entries["a.txt"].fattrib & AM_DIR);
    EXPECT_EQ(entries["a.txt"].fdate, TestTime >> 16);
    EXPECT_EQ(entries["a.txt"].ftime, TestTime & 0xFFFF);

    DIR d = {};
    ASSERT_EQ(f_opendir(&d, "0:/sub"), FR_OK);
    FILINFO first, again;
    ASSERT_EQ(f_readdir(&d, &first), FR_OK);
    ASSERT_EQ(f_readdir(&d, &again), FR_OK);
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK); // rewinds
    ASSERT_EQ(f_readdir(&d, &again), FR_OK);
    EXPECT_STREQ(again.fname, first.fname);
    ASSERT_EQ(f_closedir(&d), FR_OK);
    EXPECT_EQ(f_readdir(&d, &again), FR_INVALID_OBJECT);
    EXPECT_TRUE(list("0:/sub/inner").empty());
}

TEST_P(DirTest, FoldersGrowPastOneCluster) {
    ASSERT_EQ(f_mkdir("0:/many"), FR_OK);
    // Long names with a shared start: several entries each and FAT short-name tails.
    std::vector<std::string> names;
    for (int i = 0; i < 150; i++)
        names.push_back("Long file name number " + std::to_string(i) + ".txt");
    for (const auto& n : names)
        ASSERT_EQ(write_whole("0:/many/" + n, pattern(3, (uint32_t)n.size())), FR_OK);
    auto entries = list("0:/many");
    EXPECT_EQ(entries.size(), names.size());
    for (const auto& n : names)
        EXPECT_EQ(entries.count(n), 1u) << n;
    // Short names of a FAT volume are all different.
    std::set<std::string> alt;
    for (const auto& [n, info] : entries)
        alt.insert(info.altname);
    if (fs.fs_type != FS_EXFAT) {
        EXPECT_EQ(alt.size(), names.size());
    }
    for (const auto& n : names)
        ASSERT_EQ(f_unlink(("0:/many/" + n).c_str()), FR_OK);
    EXPECT_TRUE(list("0:/many").empty());
    EXPECT_EQ(f_unlink("0:/many"), FR_OK);
}

TEST_P(DirTest, UnlinkRefusesNonEmptyFoldersAndTheRoot) {
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d/e"), FR_OK);
    EXPECT_EQ(f_unlink("0:/d"), FR_DENIED);
    EXPECT_EQ(f_unlink("0:/d/e"), FR_OK);
    ASSERT_EQ(write_whole("0:/d/f", pattern(1, 1)), FR_OK);
    EXPECT_EQ(f_unlink("0:/d"), FR_DENIED);
    EXPECT_EQ(f_unlink("0:/d/f"), FR_OK);
    EXPECT_EQ(f_unlink("0:/d/f"), FR_NO_FILE);
    EXPECT_EQ(f_unlink("0:/d"), FR_OK);
    EXPECT_EQ(f_unlink("0:/d"), FR_NO_FILE);
    EXPECT_EQ(f_unlink("0:/d/x"), FR_NO_PATH);
    EXPECT_EQ(f_unlink("0:/"), FR_INVALID_NAME);
}

TEST_P(DirTest, MkdirAndStatReportExistenceAndKind) {
    EXPECT_EQ(f_mkdir("0:/a"), FR_OK);
    EXPECT_EQ(f_mkdir("0:/a"), FR_EXIST);
    EXPECT_EQ(f_mkdir("0:/A"), FR_EXIST) << "names compare without case";
    EXPECT_EQ(f_mkdir("0:/x/y"), FR_NO_PATH);
    EXPECT_EQ(f_mkdir("0:/"), FR_INVALID_NAME);
    ASSERT_EQ(write_whole("0:/a/file", pattern(77, 3)), FR_OK);
    EXPECT_EQ(f_mkdir("0:/a/file/sub"), FR_NO_PATH);
    FILINFO info;
    ASSERT_EQ(f_stat("0:/a/file", &info), FR_OK);
    EXPECT_EQ(info.fsize, 77u);
    EXPECT_STREQ(info.fname, "file");
    EXPECT_TRUE(info.fattrib & AM_ARC);
    ASSERT_EQ(f_stat("0:/a", &info), FR_OK);
    EXPECT_TRUE(info.fattrib & AM_DIR);
    EXPECT_EQ(f_stat("0:/a/none", &info), FR_NO_FILE);
    EXPECT_EQ(f_stat("0:/none/x", &info), FR_NO_PATH);
    EXPECT_EQ(f_stat("0:/", &info), FR_INVALID_NAME);
    EXPECT_EQ(f_stat("0:/a", nullptr), FR_OK);
    DIR d = {};
    EXPECT_EQ(f_opendir(&d, "0:/a/file"), FR_NO_PATH);
    EXPECT_EQ(f_opendir(&d, "0:/none"), FR_NO_PATH);
    EXPECT_EQ(f_opendir(&d, "0:"), FR_OK);
    EXPECT_EQ(f_closedir(&d), FR_OK);
}

struct NameCase {
    const char* name;
    FRESULT result;     // of creating it
    const char* listed; // how the listing shows it
};

const NameCase name_cases[] = {
    {"plain.txt", FR_OK, "plain.txt"},
    {"UPPER.TXT", FR_OK, "UPPER.TXT"},
    {"lower.txt", FR_OK, "lower.txt"},
    {"MiXeD.TxT", FR_OK, "MiXeD.TxT"},
    {"noext", FR_OK, "noext"},
    {".hidden", FR_OK, ".hidden"},
    {"two.dots.here", FR_OK, "two.dots.here"},
    {"with space", FR_OK, "with space"},
    {" leading space", FR_OK, " leading space"},
    {"trailing dots...", FR_OK, "trailing dots"},
    {"trailing spaces  ", FR_OK, "trailing spaces"},
    {"Größe", FR_OK, "Größe"},
    {"日本語", FR_OK, "日本語"},
    {"emoji 🎉", FR_OK, "emoji 🎉"},
    {"a+b,c;d=e[f]", FR_OK, "a+b,c;d=e[f]"},
    {"a*b", FR_INVALID_NAME, nullptr},
    {"a?b", FR_INVALID_NAME, nullptr},
    {"a\"b", FR_INVALID_NAME, nullptr},
    {"a<b", FR_INVALID_NAME, nullptr},
    {"a>b", FR_INVALID_NAME, nullptr},
    {"a|b", FR_INVALID_NAME, nullptr},
    {"a:b", FR_INVALID_NAME, nullptr},
    {"tab\there", FR_INVALID_NAME, nullptr},
    {".", FR_INVALID_NAME, nullptr},
    {"..", FR_INVALID_NAME, nullptr},
    {"...", FR_INVALID_NAME, nullptr},
    {"   ", FR_INVALID_NAME, nullptr},
    {"\xC3", FR_INVALID_NAME, nullptr},         // cut UTF-8 sequence
    {"\xC0\xAF", FR_INVALID_NAME, nullptr},     // overlong "/"
    {"\xED\xA0\x80", FR_INVALID_NAME, nullptr}, // encoded surrogate
    {"\x80x", FR_INVALID_NAME, nullptr},        // lone continuation byte
};

TEST_P(DirTest, NamesAreCheckedAndKeptAsGiven) {
    std::map<std::string, bool> expected;
    for (const NameCase& c : name_cases) {
        SCOPED_TRACE(c.name);
        std::string path = std::string("0:/") + c.name;
        FIL f = {};
        EXPECT_EQ(f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_NEW), c.result);
        if (c.result == FR_OK) {
            EXPECT_EQ(f_close(&f), FR_OK);
            expected[c.listed] = true;
        }
    }
    auto entries = list("0:/");
    EXPECT_EQ(entries.size(), expected.size());
    for (const auto& [n, _] : expected)
        EXPECT_EQ(entries.count(n), 1u) << n;
}

TEST_P(DirTest, LookupIgnoresCaseAndTrailingDots) {
    ASSERT_EQ(write_whole("0:/Readme.Txt", pattern(5, 1)), FR_OK);
    ASSERT_EQ(write_whole("0:/Größe.dat", pattern(6, 2)), FR_OK);
    FILINFO info;
    EXPECT_EQ(f_stat("0:/README.TXT", &info), FR_OK);
    EXPECT_EQ(f_stat("0:/readme.txt.", &info), FR_OK);
    EXPECT_EQ(f_stat("0:/GRÖSSE.DAT", &info), FR_NO_FILE) << "no expansion of ß";
    EXPECT_EQ(f_stat("0:/GRÖßE.DAT", &info), FR_OK);
    EXPECT_STREQ(info.fname, "Größe.dat");
    EXPECT_EQ(f_stat("0:\\Readme.Txt", &info), FR_OK) << "backslash separates too";
    EXPECT_EQ(f_stat("0://Readme.Txt", &info), FR_OK);
    FIL f = {};
    EXPECT_EQ(f_open(&f, "0:/readme.TXT", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
}

TEST_P(DirTest, LongNamesReachTheLimit) {
    std::string longest(255, 'n');
    std::string too_long(256, 'n');
    std::string wide; // 255 units of three UTF-8 bytes each
    for (int i = 0; i < 255; i++)
        wide += "語";
    EXPECT_EQ(write_whole("0:/" + longest, pattern(9, 1)), FR_OK);
    EXPECT_EQ(write_whole("0:/" + wide, pattern(9, 2)), FR_OK);
    EXPECT_EQ(write_whole("0:/" + too_long, pattern(9, 3)), FR_INVALID_NAME);
    auto entries = list("0:/");
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.count(longest), 1u);
    EXPECT_EQ(entries.count(wide), 1u);
    EXPECT_EQ(read_whole("0:/" + wide), pattern(9, 2));
}

// Only FAT12 and FAT16 have a root folder of fixed size.
class FixedRootTest : public DirTest {};

TEST_P(FixedRootTest, TheFixedRootOfFat12And16Fills) {
    int made = 0;
    for (; made < 600; made++) {
        FIL f = {};
        FRESULT res = f_open(&f, ("0:/F" + std::to_string(made)).c_str(), FA_WRITE | FA_CREATE_NEW);
        if (res != FR_OK) {
            EXPECT_EQ(res, FR_DENIED);
            break;
        }
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    EXPECT_EQ(made, 512);
    EXPECT_EQ(list("0:/").size(), 512u);
}

TEST_P(DirTest, FreeSpaceFollowsAllocation) {
    const DWORD before = free_clusters();
    FATFS* vol = nullptr;
    DWORD n = 0;
    ASSERT_EQ(f_getfree("0:", &n, &vol), FR_OK);
    EXPECT_EQ(vol, &fs);
    EXPECT_LT(n, fs.n_fatent - 1);
    ASSERT_EQ(write_whole("0:/f", pattern(3 * cluster_bytes() + 1, 1)), FR_OK);
    EXPECT_EQ(before - free_clusters(), 4u);
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    EXPECT_EQ(before - free_clusters(), 5u);
    ASSERT_EQ(f_unlink("0:/f"), FR_OK);
    ASSERT_EQ(f_unlink("0:/d"), FR_OK);
    EXPECT_EQ(free_clusters(), before);
    // A fresh mount counts from the disk and agrees.
    FATFS again = {};
    VolumeGuard guard;
    ASSERT_EQ(f_mount(&again, "0:", 1), FR_OK);
    ASSERT_EQ(f_getfree("0:", &n, &vol), FR_OK);
    EXPECT_EQ(n, before);
}

TEST_P(DirTest, LabelsAreSetReadAndRemoved) {
    char label[34];
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_EQ(vsn, TestTime);
    ASSERT_EQ(f_setlabel("0:Vornish SD"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, fs.fs_type == FS_EXFAT ? "Vornish SD" : "VORNISH SD");
    ASSERT_EQ(f_setlabel("0:/Other"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, fs.fs_type == FS_EXFAT ? "Other" : "OTHER");
    EXPECT_EQ(f_setlabel("0:TWELVE CHARS"), FR_INVALID_NAME);
    EXPECT_EQ(f_setlabel("0:a*b"), FR_INVALID_NAME);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, fs.fs_type == FS_EXFAT ? "Other" : "OTHER");
    ASSERT_EQ(f_setlabel("0:"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_TRUE(list("0:/").empty()) << "a label is no folder entry to list";
}

// Where a create puts its entries: in the first run of free entries big enough, whatever the
// lookup before it (which found no such name) read of the folder. Steps on the folder: "+x"
// makes file x, "/x" folder x, "-x" removes x, "?x" finds no x, "=x" is refused a new x as it
// exists; "*N" makes files n00, n01, ... (N of them, enough for several clusters).
struct RoomCase {
    const char* what;
    const char* folder;
    std::vector<std::string> steps;
    std::vector<std::string> order; // the folder's listing afterwards, in folder order
};

std::vector<std::string> expand(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& n : names) {
        if (n[0] != '*') {
            out.push_back(n);
            continue;
        }
        for (int i = 0; i < std::stoi(n.substr(1)); i++)
            out.push_back((i < 10 ? "n0" : "n") + std::to_string(i));
    }
    return out;
}

const RoomCase room_cases[] = {
    {"a hole left by a removal is filled first",
     "0:/d",
     {"+aaaa", "+bbbb", "+cccc", "-bbbb", "+dddd"},
     {"aaaa", "dddd", "cccc"}},
    {"the same in the root",
     "0:",
     {"+aaaa", "+bbbb", "+cccc", "-bbbb", "+dddd"},
     {"aaaa", "dddd", "cccc"}},
    {"a folder made goes into a hole",
     "0:/d",
     {"+aaaa", "+bbbb", "+cccc", "-bbbb", "/dddd"},
     {"aaaa", "dddd", "cccc"}},
    {"a lookup that passed a hole leaves it to the create",
     "0:/d",
     {"+aaaa", "+bbbb", "+cccc", "-bbbb", "?zzzz", "+dddd"},
     {"aaaa", "dddd", "cccc"}},
    {"a hole made after a lookup is used",
     "0:/d",
     {"+aaaa", "+bbbb", "?zzzz", "-aaaa", "+eeee"},
     {"eeee", "bbbb"}},
    {"a hole at the end, before the end mark",
     "0:/d",
     {"+aaaa", "+bbbb", "-bbbb", "?bbbb", "+cccc"},
     {"aaaa", "cccc"}},
    {"a hole too small is passed over and filled later",
     "0:/d",
     {"+aaaa", "+b", "+cccc", "-b", "+a name too long for the hole.txt", "+e"},
     {"aaaa", "e", "cccc", "a name too long for the hole.txt"}},
    {"a full folder grows by a cluster", "0:/d", {"*60"}, {"*60"}},
    {"a name in a later cluster is found", "0:/d", {"*60", "=n55", "=N57", "+n58"}, {"*60"}},
    {"a hole in a later cluster is filled",
     "0:/d",
     {"*60", "-n50", "?zzz", "+zzz"},
     {"*50", "zzz", "n51", "n52", "n53", "n54", "n55", "n56", "n57", "n58", "n59"}},
};

TEST_P(DirTest, NewEntriesGoIntoTheFirstRoomThatFits) {
    for (const RoomCase& c : room_cases) {
        SCOPED_TRACE(c.what);
        std::string folder = c.folder;
        if (folder != "0:") {
            ASSERT_EQ(f_mkdir(folder.c_str()), FR_OK);
        }
        for (const std::string& step : expand(c.steps)) {
            std::string path = folder + "/" + (step[0] == 'n' ? step : step.substr(1));
            FILINFO info;
            FIL f;
            switch (step[0]) {
            case 'n':
            case '+':
                ASSERT_EQ(write_whole(path, pattern(100, (uint32_t)path.size())), FR_OK) << path;
                break;
            case '/':
                ASSERT_EQ(f_mkdir(path.c_str()), FR_OK) << path;
                break;
            case '-':
                ASSERT_EQ(f_unlink(path.c_str()), FR_OK) << path;
                break;
            case '?':
                ASSERT_EQ(f_stat(path.c_str(), &info), FR_NO_FILE) << path;
                break;
            case '=':
                ASSERT_EQ(f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_NEW), FR_EXIST) << path;
                break;
            }
        }
        std::vector<std::string> order;
        DIR d = {};
        ASSERT_EQ(f_opendir(&d, folder.c_str()), FR_OK);
        for (FILINFO info; f_readdir(&d, &info) == FR_OK && info.fname[0];)
            order.push_back(info.fname);
        ASSERT_EQ(f_closedir(&d), FR_OK);
        EXPECT_EQ(order, expand(c.order));
        // Clean up for the next case.
        for (const std::string& name : order) {
            std::string sub = folder + "/" + name;
            ASSERT_EQ(f_unlink(sub.c_str()), FR_OK) << sub;
        }
        if (folder != "0:") {
            ASSERT_EQ(f_unlink(folder.c_str()), FR_OK);
        }
    }
}

// The layer keeps copies of the sectors it reads one at a time. A lookup done again is served
// from them; a drive changed behind the layer's back is read afresh once the volume is mounted
// again, whether by f_mount or because the drive reported a lost state.
TEST_P(DirTest, KeptSectorsServeLookupsAndAreDroppedWhenTheVolumeIsMountedAgain) {
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    ASSERT_EQ(write_whole("0:/d/old.txt", pattern(10, 1)), FR_OK);
    FILINFO info;
    ASSERT_EQ(f_stat("0:/d/old.txt", &info), FR_OK);
    uint64_t requests = disk->requests;
    ASSERT_EQ(f_stat("0:/d/old.txt", &info), FR_OK);
    ASSERT_EQ(f_stat("0:/d/none.txt", &info), FR_NO_FILE);
    EXPECT_EQ(disk->requests, requests) << "folders read before are not read again";

    const LBA_t sectors = disk->sectors();
    const std::vector<uint8_t> before = disk->read(0, (uint32_t)sectors);
    ASSERT_EQ(f_unlink("0:/d/old.txt"), FR_OK);
    ASSERT_EQ(write_whole("0:/d/new.txt", pattern(10, 2)), FR_OK);
    ASSERT_EQ(f_stat("0:/d/new.txt", &info), FR_OK);

    const char* const ways[] = {"f_mount", "lost drive state"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        // Another program puts the card back as it was, holding old.txt.
        const std::vector<uint8_t> after = disk->read(0, (uint32_t)sectors);
        disk->write(0, before);
        if (std::string(way) == "f_mount") {
            ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        } else {
            disk->status = STA_NOINIT;
            EXPECT_EQ(f_stat("0:/d/old.txt", &info), FR_NOT_READY);
            disk->status = 0;
        }
        EXPECT_EQ(f_stat("0:/d/old.txt", &info), FR_OK);
        EXPECT_EQ(f_stat("0:/d/new.txt", &info), FR_NO_FILE);
        EXPECT_EQ(read_whole("0:/d/old.txt"), pattern(10, 1));
        // And the other way again, for the next way.
        disk->write(0, after);
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        ASSERT_EQ(f_stat("0:/d/new.txt", &info), FR_OK);
    }
}

// Sectors written (by the window, a file's data over a freed folder's cluster, or a write that
// failed) are never read back from an outdated copy.
TEST_P(DirTest, KeptSectorsFollowEveryWrite) {
    // A folder's cluster freed and taken by a file's data, then by a new folder: each read of it
    // sees what was written last.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
        ASSERT_EQ(write_whole("0:/d/a.txt", pattern(10, (uint32_t)round)), FR_OK);
        FILINFO info;
        ASSERT_EQ(f_stat("0:/d/a.txt", &info), FR_OK);
        ASSERT_EQ(f_unlink("0:/d/a.txt"), FR_OK);
        ASSERT_EQ(f_unlink("0:/d"), FR_OK);
        ASSERT_EQ(write_whole("0:/big", pattern(8 * cluster_bytes(), 7)), FR_OK);
        EXPECT_EQ(read_whole("0:/big"), pattern(8 * cluster_bytes(), 7));
        ASSERT_EQ(f_unlink("0:/big"), FR_OK);
    }
    // A write the drive refuses: the next look at that sector asks the drive.
    ASSERT_EQ(f_mkdir("0:/e"), FR_OK);
    FILINFO info;
    ASSERT_EQ(f_stat("0:/e", &info), FR_OK);
    disk->fail = [](bool write, LBA_t, UINT) { return write; };
    EXPECT_NE(write_whole("0:/e/x.txt", pattern(10, 3)), FR_OK);
    disk->fail = nullptr;
    disk->log.clear();
    disk->logging = true;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(f_stat("0:/e/x.txt", &info), FR_NO_FILE);
    disk->logging = false;
    EXPECT_FALSE(disk->log.empty());
    ASSERT_EQ(write_whole("0:/e/x.txt", pattern(10, 4)), FR_OK);
    EXPECT_EQ(read_whole("0:/e/x.txt"), pattern(10, 4));
}

INSTANTIATE_TEST_SUITE_P(Types, DirTest, ::testing::ValuesIn(volume_kinds), kind_name);
INSTANTIATE_TEST_SUITE_P(
    Types, FixedRootTest, ::testing::Values(volume_kinds[0], volume_kinds[1]), kind_name);

// A folder walked entry by entry (a lookup that finds nothing, a listing) is read a run of
// sectors at a time, not a request a sector: each request waits for the card's access time.
// What it reads stays right after the folder changes.
TEST(Drives, FoldersAreWalkedARunOfSectorsAtATime) {
    struct Case {
        const char* name;
        BYTE fmt;
        DWORD cluster;
    };
    for (const Case& c : {Case{"FAT16", FM_FAT, 16384}, Case{"exFAT", FM_EXFAT, 32768}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ImageDisk disk(dir / "card.img", 300000);
        MKFS_PARM opt = {c.fmt, 0, 0, 0, c.cluster};
        ASSERT_EQ(make_volumes({100}, opt), FR_OK);
        FATFS fs = {};
        VolumeGuard guard;
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
        // Enough long names to fill far more than one run of sectors, in clusters of 32 or 64.
        const int files = 200;
        for (int i = 0; i < files; i++) {
            std::string path = "0:/d/a file with a long name " + std::to_string(i) + ".bin";
            ASSERT_EQ(write_whole(path, pattern(1, (uint32_t)i)), FR_OK) << path;
        }
        // Afresh, with nothing kept: a lookup that finds nothing walks the whole folder.
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        FILINFO info;
        ASSERT_EQ(f_stat("0:/d", &info), FR_OK);
        const uint64_t before = disk.requests;
        EXPECT_EQ(f_stat("0:/d/none.bin", &info), FR_NO_FILE);
        const uint64_t walk = disk.requests - before;
        // Every file takes 96 bytes of entries: over 37 sectors, read in runs of up to 16
        // within each cluster (and, on FAT, a table sector to find the next cluster).
        EXPECT_LE(walk, 8u);
        // A removal and a new file in the kept sectors, then the folder read back afresh.
        ASSERT_EQ(f_unlink("0:/d/a file with a long name 7.bin"), FR_OK);
        ASSERT_EQ(write_whole("0:/d/new.bin", pattern(3, 9)), FR_OK);
        EXPECT_EQ(f_stat("0:/d/a file with a long name 7.bin", &info), FR_NO_FILE);
        ASSERT_EQ(f_stat("0:/d/new.bin", &info), FR_OK);
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        EXPECT_EQ(f_stat("0:/d/a file with a long name 7.bin", &info), FR_NO_FILE);
        EXPECT_EQ(read_whole("0:/d/new.bin"), pattern(3, 9));
        EXPECT_EQ(read_whole("0:/d/a file with a long name 8.bin"), pattern(1, 8));
        f_mount(nullptr, "0:", 0);
    }
}

TEST(Drives, PrefixesAndRegistrationAreChecked) {
    TempDir dir;
    ImageDisk disk(dir / "card.img", 8192);
    MKFS_PARM opt = {FM_ANY, 0, 0, 0, 0};
    ASSERT_EQ(make_volumes({100}, opt), FR_OK);
    FILINFO info;
    EXPECT_EQ(f_stat("0:/x", &info), FR_NOT_ENABLED);
    FATFS fs = {};
    EXPECT_EQ(f_mount(&fs, "2:", 1), FR_INVALID_DRIVE);
    EXPECT_EQ(f_mount(&fs, "sd:", 1), FR_INVALID_DRIVE);
    ASSERT_EQ(f_mount(&fs, "0:/", 1), FR_OK);
    EXPECT_EQ(f_stat("0:/x", &info), FR_NO_FILE);
    EXPECT_EQ(f_stat("/x", &info), FR_NO_FILE) << "no prefix means volume 0";
    EXPECT_EQ(f_stat("9:/x", &info), FR_INVALID_DRIVE);
    EXPECT_EQ(f_stat("1:/x", &info), FR_NOT_ENABLED);
    FATFS fs1 = {};
    VolumeGuard guard;
    EXPECT_EQ(f_mount(&fs1, "1:", 1), FR_NO_FILESYSTEM) << "there is no second partition";
    EXPECT_EQ(f_mount(&fs1, "1:", 0), FR_OK) << "a deferred mount does not look";
    EXPECT_EQ(f_stat("1:/x", &info), FR_NO_FILESYSTEM);
    EXPECT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
    EXPECT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    EXPECT_EQ(f_stat("0:/x", &info), FR_NOT_ENABLED);
    disk.status = STA_NOINIT;
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NOT_READY);
    f_mount(nullptr, "0:", 0);
}

TEST(Drives, ADriveWithoutPartitionTableIsVolumeZero) {
    TempDir dir;
    {
        ImageDisk disk(dir / "card.img", 12000);
        MKFS_PARM opt = {FM_FAT, 0, 0, 0, 0};
        ASSERT_EQ(make_volumes({100}, opt), FR_OK);
        FATFS fs = {};
        VolumeGuard guard;
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        ASSERT_EQ(write_whole("0:/f.txt", pattern(3000, 1)), FR_OK);
    }
    extract_partition(dir / "card.img", partition_of(dir / "card.img", 0), dir / "bare.img");
    ImageDisk bare(dir / "bare.img");
    FATFS fs0 = {}, fs1 = {};
    VolumeGuard guard;
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    EXPECT_EQ(fs0.volbase, 0u);
    EXPECT_EQ(read_whole("0:/f.txt"), pattern(3000, 1));
    EXPECT_EQ(f_mount(&fs1, "1:", 1), FR_NO_FILESYSTEM);
    Work work;
    MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &exfat, work.bytes, sizeof(work.bytes)), FR_OK)
        << "reformats the whole drive";
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    EXPECT_EQ(fs0.fs_type, FS_EXFAT);
    EXPECT_EQ(fs0.volbase, 0u);
    EXPECT_EQ(bare.out_of_range, 0u);
}

TEST(Drives, AFailingDriveGivesDiskErrors) {
    TempDir dir;
    ImageDisk disk(dir / "card.img", 8192);
    MKFS_PARM opt = {FM_ANY, 0, 0, 0, 0};
    ASSERT_EQ(make_volumes({100}, opt), FR_OK);
    FATFS fs = {};
    VolumeGuard guard;
    disk.fail = [](bool, LBA_t, UINT) { return true; };
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_DISK_ERR);
    disk.fail = nullptr;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    disk.fail = [](bool write, LBA_t, UINT) { return write; };
    EXPECT_EQ(f_mkdir("0:/d"), FR_DISK_ERR);
    Work work;
    EXPECT_EQ(f_mkfs("0:", nullptr, work.bytes, sizeof(work.bytes)), FR_DISK_ERR);
}

TEST(Drives, TwoVolumesOnOneDriveStayApart) {
    TempDir dir;
    ImageDisk disk(dir / "card.img", 60000);
    Work work;
    LBA_t sizes[4] = {20000, 40000, 0, 0};
    ASSERT_EQ(f_fdisk(0, sizes, work.bytes), FR_OK);
    MKFS_PARM fat = {FM_FAT, 0, 0, 0, 0}, exfat = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &fat, work.bytes, sizeof(work.bytes)), FR_OK);
    ASSERT_EQ(f_mkfs("1:", &exfat, work.bytes, sizeof(work.bytes)), FR_OK);
    FATFS bkp = {}, ext = {};
    VolumeGuard guard;
    ASSERT_EQ(f_mount(&bkp, "0:", 1), FR_OK);
    ASSERT_EQ(f_mount(&ext, "1:", 1), FR_OK);
    EXPECT_EQ(bkp.fs_type, FS_FAT16);
    EXPECT_EQ(ext.fs_type, FS_EXFAT);
    ASSERT_EQ(write_whole("0:/same.txt", pattern(1000, 1)), FR_OK);
    ASSERT_EQ(write_whole("1:/same.txt", pattern(3000, 2)), FR_OK);
    ASSERT_EQ(f_mkdir("1:/only-on-ext"), FR_OK);
    EXPECT_EQ(read_whole("0:/same.txt"), pattern(1000, 1));
    EXPECT_EQ(read_whole("1:/same.txt"), pattern(3000, 2));
    FILINFO info;
    EXPECT_EQ(f_stat("0:/only-on-ext", &info), FR_NO_FILE);
    ASSERT_EQ(f_setlabel("1:EXT"), FR_OK);
    char label[34];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    // Unmounting one leaves the other working.
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    EXPECT_EQ(read_whole("1:/same.txt"), pattern(3000, 2));
    ASSERT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
    EXPECT_EQ(disk.out_of_range, 0u);
}

} // namespace
