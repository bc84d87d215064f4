// Files on each volume type: open modes and how they combine, data round trips at sizes around
// sector and cluster edges, seeking, truncation, the sticky error, and whole sectors moving in
// multi-sector requests straight from and to the caller's buffer.

#include "fat_volume_fixture.h"

#include <algorithm>
#include <string>

namespace {

using namespace fat_test;

std::vector<uint8_t> bytes_of(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

class FileTest : public VolumeTest {};

struct OpenCase {
    const char* name;
    BYTE mode;
    bool exists;
    FRESULT result;
    FSIZE_t position;  // after open
    const char* after; // content after writing "XY" at that position (or as left, if not writable)
};

const OpenCase open_cases[] = {
    {"read_existing", FA_READ, true, FR_OK, 0, "old-content"},
    {"read_missing", FA_READ, false, FR_NO_FILE, 0, nullptr},
    {"write_missing", FA_WRITE, false, FR_NO_FILE, 0, nullptr},
    {"write_existing_overwrites_in_place", FA_WRITE, true, FR_OK, 0, "XYd-content"},
    {"open_always_creates", FA_READ | FA_OPEN_ALWAYS, false, FR_OK, 0, ""},
    {"open_always_keeps", FA_WRITE | FA_OPEN_ALWAYS, true, FR_OK, 0, "XYd-content"},
    {"create_new_on_missing", FA_WRITE | FA_CREATE_NEW, false, FR_OK, 0, "XY"},
    {"create_new_on_existing", FA_WRITE | FA_CREATE_NEW, true, FR_EXIST, 0, "old-content"},
    {"create_always_empties", FA_WRITE | FA_CREATE_ALWAYS, true, FR_OK, 0, "XY"},
    {"create_always_creates", FA_WRITE | FA_CREATE_ALWAYS, false, FR_OK, 0, "XY"},
    {"append_existing", FA_WRITE | FA_OPEN_APPEND, true, FR_OK, 11, "old-contentXY"},
    {"append_missing", FA_WRITE | FA_OPEN_APPEND, false, FR_OK, 0, "XY"},
    // Combined modes: every bit counts; refusing an existing file wins over opening it.
    {"create_new_and_open_always",
     FA_WRITE | FA_CREATE_NEW | FA_OPEN_ALWAYS,
     true,
     FR_EXIST,
     0,
     "old-content"},
    {"create_always_and_append",
     FA_WRITE | FA_CREATE_ALWAYS | FA_OPEN_APPEND,
     true,
     FR_OK,
     0,
     "XY"},
    {"create_new_and_append_missing",
     FA_WRITE | FA_CREATE_NEW | FA_OPEN_APPEND,
     false,
     FR_OK,
     0,
     "XY"},
};

TEST_P(FileTest, OpenModesCombineAsDocumented) {
    for (const OpenCase& c : open_cases) {
        SCOPED_TRACE(c.name);
        std::string path = std::string("0:/") + c.name + ".txt";
        if (c.exists) {
            ASSERT_EQ(write_whole(path, bytes_of("old-content")), FR_OK);
        }
        FIL f = {};
        ASSERT_EQ(f_open(&f, path.c_str(), c.mode), c.result);
        if (c.result == FR_OK) {
            EXPECT_EQ(f_tell(&f), c.position);
            if (c.mode & FA_WRITE) {
                UINT bw = 0;
                ASSERT_EQ(f_write(&f, "XY", 2, &bw), FR_OK);
                EXPECT_EQ(bw, 2u);
            }
            ASSERT_EQ(f_close(&f), FR_OK);
        }
        if (c.after) {
            EXPECT_EQ(read_whole(path), bytes_of(c.after));
        } else {
            FILINFO info;
            EXPECT_EQ(f_stat(path.c_str(), &info), FR_NO_FILE);
        }
    }
}

TEST_P(FileTest, AccessNeedsTheModeAsked) {
    ASSERT_EQ(write_whole("0:/f", bytes_of("abc")), FR_OK);
    FIL f = {};
    char buf[4];
    UINT n;
    ASSERT_EQ(f_open(&f, "0:/f", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED);
    EXPECT_EQ(f_truncate(&f), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, "0:/f", FA_WRITE), FR_OK);
    EXPECT_EQ(f_read(&f, buf, 1, &n), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    EXPECT_EQ(f_open(&f, "0:/d", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "0:/d", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_open(&f, "0:/d", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    EXPECT_EQ(f_open(&f, "0:/", FA_READ), FR_INVALID_NAME);
    EXPECT_EQ(f_open(&f, "0:/nowhere/f", FA_WRITE | FA_CREATE_ALWAYS), FR_NO_PATH);
    EXPECT_EQ(f_open(&f, "0:/f/g", FA_READ), FR_NO_PATH);
}

TEST_P(FileTest, DataRoundTripsAtSectorAndClusterEdges) {
    const DWORD cb = cluster_bytes();
    const size_t sizes[] = {0, 1, 511, 512, 513, cb - 1, cb, cb + 1, 3 * cb + 17, 40 * cb + 5};
    const UINT chunks[] = {1, 7, 512, 1000, 4096, 1u << 20};
    uint32_t seed = 100;
    for (size_t size : sizes) {
        for (UINT chunk : chunks) {
            SCOPED_TRACE("size " + std::to_string(size) + " chunk " + std::to_string(chunk));
            std::vector<uint8_t> data = pattern(size, seed++);
            FIL f = {};
            ASSERT_EQ(f_open(&f, "0:/data.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
            for (size_t at = 0; at < size;) {
                UINT n = (UINT)std::min<size_t>(chunk, size - at), bw = 0;
                ASSERT_EQ(f_write(&f, data.data() + at, n, &bw), FR_OK);
                ASSERT_EQ(bw, n);
                at += n;
            }
            EXPECT_EQ(f_size(&f), size);
            ASSERT_EQ(f_close(&f), FR_OK);

            std::vector<uint8_t> back(size + 10);
            ASSERT_EQ(f_open(&f, "0:/data.bin", FA_READ), FR_OK);
            size_t got = 0;
            for (;;) {
                UINT br = 0;
                ASSERT_EQ(f_read(&f, back.data() + got, chunk, &br), FR_OK);
                got += br;
                if (br < chunk)
                    break;
            }
            EXPECT_TRUE(f_eof(&f));
            ASSERT_EQ(f_close(&f), FR_OK);
            back.resize(got);
            EXPECT_EQ(back, data);
        }
    }
}

TEST_P(FileTest, SeekStopsAtTheEndOfAReadOnlyFile) {
    ASSERT_EQ(write_whole("0:/f", pattern(3000, 1)), FR_OK);
    FIL f = {};
    ASSERT_EQ(f_open(&f, "0:/f", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 100000), FR_OK);
    EXPECT_EQ(f_tell(&f), 3000u);
    EXPECT_EQ(f_size(&f), 3000u);
    ASSERT_EQ(f_lseek(&f, f_tell(&f) + 0), FR_OK); // a relative seek by 0
    EXPECT_EQ(f_tell(&f), 3000u);
    ASSERT_EQ(f_close(&f), FR_OK);
}

TEST_P(FileTest, SeekPastTheEndGrowsAWritableFileWithZeros) {
    const DWORD cb = cluster_bytes();
    std::vector<uint8_t> head = pattern(700, 2);
    ASSERT_EQ(write_whole("0:/f", head), FR_OK);
    const DWORD before = free_clusters();
    FIL f = {};
    ASSERT_EQ(f_open(&f, "0:/f", FA_READ | FA_WRITE), FR_OK);
    const FSIZE_t target = 2 * cb + 300;
    ASSERT_EQ(f_lseek(&f, target), FR_OK);
    EXPECT_EQ(f_tell(&f), target);
    EXPECT_EQ(f_size(&f), target);
    UINT bw;
    ASSERT_EQ(f_write(&f, "END", 3, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> expect = head;
    expect.resize(target, 0);
    expect.insert(expect.end(), {'E', 'N', 'D'});
    EXPECT_EQ(read_whole("0:/f"), expect);
    const DWORD used_before = (DWORD)((700 + cb - 1) / cb);
    const DWORD used_after = (DWORD)((target + 3 + cb - 1) / cb);
    EXPECT_EQ(before - free_clusters(), used_after - used_before);
}

TEST_P(FileTest, OverwritingTheMiddleKeepsTheRest) {
    const DWORD cb = cluster_bytes();
    std::vector<uint8_t> data = pattern(8 * cb, 3);
    ASSERT_EQ(write_whole("0:/f", data), FR_OK);
    FIL f = {};
    ASSERT_EQ(f_open(&f, "0:/f", FA_READ | FA_WRITE), FR_OK);
    // Partial sector, whole sectors across a cluster edge, partial sector.
    const FSIZE_t at = 2 * cb - 300;
    std::vector<uint8_t> patch = pattern(cb + 1400, 4);
    ASSERT_EQ(f_lseek(&f, at), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, patch.data(), (UINT)patch.size(), &bw), FR_OK);
    ASSERT_EQ(f_lseek(&f, 10), FR_OK);
    uint8_t b[5];
    UINT br;
    ASSERT_EQ(f_read(&f, b, 5, &br), FR_OK);
    EXPECT_TRUE(std::equal(b, b + 5, data.begin() + 10));
    ASSERT_EQ(f_close(&f), FR_OK);
    std::copy(patch.begin(), patch.end(), data.begin() + (ptrdiff_t)at);
    EXPECT_EQ(read_whole("0:/f"), data);
}

TEST_P(FileTest, TruncateCutsAtThePositionAndFreesTheRest) {
    const DWORD cb = cluster_bytes();
    std::vector<uint8_t> data = pattern(6 * cb, 5);
    const DWORD before = free_clusters();
    ASSERT_EQ(write_whole("0:/f", data), FR_OK);
    EXPECT_EQ(before - free_clusters(), 6u);
    FIL f = {};
    ASSERT_EQ(f_open(&f, "0:/f", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, cb + cb / 2), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), cb + cb / 2);
    UINT bw;
    ASSERT_EQ(f_write(&f, "tail", 4, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(before - free_clusters(), 2u);
    std::vector<uint8_t> expect(data.begin(), data.begin() + cb + cb / 2);
    expect.insert(expect.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(read_whole("0:/f"), expect);

    ASSERT_EQ(f_open(&f, "0:/f", FA_WRITE), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), before);
    EXPECT_TRUE(read_whole("0:/f").empty());
}

TEST_P(FileTest, WholeSectorsMoveDirectlyInMultiSectorRequests) {
    const DWORD cb = cluster_bytes();
    const size_t size = 16 * cb;
    std::vector<uint8_t> data = pattern(size + 1, 6);
    FIL f = {};
    ASSERT_EQ(f_open(&f, "0:/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    disk->logging = true;
    UINT bw;
    // An odd buffer address: the layer hands it to the disk as it is.
    ASSERT_EQ(f_write(&f, data.data() + 1, (UINT)size, &bw), FR_OK);
    ASSERT_EQ(bw, size);
    auto big_writes = std::count_if(
        disk->log.begin(), disk->log.end(), [](const auto& r) { return r.write && r.count > 1; });
    ASSERT_EQ(big_writes, 1) << "a fresh volume allocates contiguously: one request for all";
    auto w =
        std::find_if(disk->log.begin(), disk->log.end(), [](const auto& r) { return r.count > 1; });
    EXPECT_EQ(w->count, size / FATFS_SECTOR_SIZE);
    EXPECT_EQ(w->buff, data.data() + 1);
    ASSERT_EQ(f_close(&f), FR_OK);

    std::vector<uint8_t> back(size + 1);
    ASSERT_EQ(f_open(&f, "0:/big", FA_READ), FR_OK);
    disk->log.clear();
    UINT br;
    ASSERT_EQ(f_read(&f, back.data() + 1, (UINT)size, &br), FR_OK);
    ASSERT_EQ(br, size);
    auto reads = std::count_if(
        disk->log.begin(), disk->log.end(), [](const auto& r) { return !r.write && r.count > 1; });
    EXPECT_EQ(reads, 1);
    auto r =
        std::find_if(disk->log.begin(), disk->log.end(), [](const auto& q) { return q.count > 1; });
    EXPECT_EQ(r->count, size / FATFS_SECTOR_SIZE);
    EXPECT_EQ(r->buff, back.data() + 1);
    disk->logging = false;
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_TRUE(std::equal(back.begin() + 1, back.end(), data.begin() + 1));
}

TEST_P(FileTest, AFullVolumeGivesAShortWrite) {
    const DWORD cb = cluster_bytes();
    std::vector<uint8_t> chunk = pattern(64 * 1024, 7);
    const DWORD before = free_clusters();
    FIL f = {};
    ASSERT_EQ(f_open(&f, "0:/fill", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT bw = 0;
    FSIZE_t total = 0;
    do {
        ASSERT_EQ(f_write(&f, chunk.data(), (UINT)chunk.size(), &bw), FR_OK);
        total += bw;
    } while (bw == chunk.size());
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), 0u);
    EXPECT_EQ(total, (FSIZE_t)before * cb);
    EXPECT_EQ(f_mkdir("0:/more"), FR_DENIED);
    ASSERT_EQ(f_open(&f, "0:/fill", FA_READ), FR_OK);
    EXPECT_EQ(f_size(&f), total);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_unlink("0:/fill"), FR_OK);
    EXPECT_EQ(free_clusters(), before);
}

TEST_P(FileTest, AFailedTransferStaysWithTheFile) {
    ASSERT_EQ(write_whole("0:/f", pattern(4 * cluster_bytes(), 8)), FR_OK);
    FIL f = {};
    ASSERT_EQ(f_open(&f, "0:/f", FA_READ), FR_OK);
    std::vector<uint8_t> buf(cluster_bytes());
    UINT br;
    disk->fail = [](bool write, LBA_t, UINT) { return !write; };
    EXPECT_EQ(f_read(&f, buf.data(), (UINT)buf.size(), &br), FR_DISK_ERR);
    disk->fail = nullptr;
    EXPECT_EQ(f_read(&f, buf.data(), (UINT)buf.size(), &br), FR_DISK_ERR);
    EXPECT_EQ(f_lseek(&f, 0), FR_DISK_ERR);
    EXPECT_EQ(f_close(&f), FR_DISK_ERR);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
}

TEST_P(FileTest, StaleHandlesAreRefused) {
    FIL never = {};
    EXPECT_EQ(f_close(&never), FR_INVALID_OBJECT);
    FIL f = {};
    ASSERT_EQ(f_open(&f, "0:/f", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    UINT n;
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_INVALID_OBJECT);
    ASSERT_EQ(f_open(&f, "0:/f", FA_READ), FR_OK);
    FATFS again = {};
    VolumeGuard guard;
    ASSERT_EQ(f_mount(&again, "0:", 1), FR_OK); // a new mount invalidates what the old one opened
    char c;
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    f_mount(&fs, "0:", 1);
}

TEST_P(FileTest, ANotReadyDriveFailsOpenFiles) {
    FIL f = {};
    ASSERT_EQ(f_open(&f, "0:/f", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    disk->status = STA_NOINIT;
    UINT n;
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_NOT_READY);
    EXPECT_EQ(f_open(&f, "0:/g", FA_READ), FR_NOT_READY);
    disk->status = 0;
}

TEST_P(FileTest, AWriteProtectedDriveRefusesChanges) {
    ASSERT_EQ(write_whole("0:/f", bytes_of("abc")), FR_OK);
    disk->status = STA_PROTECT;
    FIL f = {};
    EXPECT_EQ(f_open(&f, "0:/f", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir("0:/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink("0:/f"), FR_WRITE_PROTECTED);
    EXPECT_EQ(read_whole("0:/f"), bytes_of("abc"));
    disk->status = 0;
}

// The exFAT bitmap sector and the folder sector of a file reach the card in an order a power
// cut between them cannot hurt: a cluster is marked taken before the entry that names it is
// written, and marked free only after the entry no longer names it.
struct BitmapOrderCase {
    const char* what;
    size_t before;  // bytes of 0:/d/f before the change; 0: no such file
    const char* op; // "write N" (create always, N bytes), "append N", "remove"
    bool takes;     // the change takes clusters: the bitmap's last write precedes the folder's
    bool frees;     // it frees clusters: the folder's first write precedes the bitmap's
};

const BitmapOrderCase bitmap_order_cases[] = {
    {"a new file", 0, "write 3000", true, false},
    {"a file made longer", 100, "append 5000", true, false},
    {"a file removed", 5000, "remove", false, true},
    {"a file replaced by a shorter one", 5000, "write 100", true, true},
};

class BitmapOrderTest : public VolumeTest {};

TEST_P(BitmapOrderTest, ClustersAreTakenBeforeAnEntryNamesThemAndFreedAfter) {
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    DIR d = {};
    ASSERT_EQ(f_opendir(&d, "0:/d"), FR_OK);
    const LBA_t folder = fs.database + (LBA_t)(d.obj.sclust - 2) * fs.csize;
    const LBA_t bitmap_sectors =
        (fs.n_fatent - 2 + 8 * FATFS_SECTOR_SIZE - 1) / (8 * FATFS_SECTOR_SIZE);
    ASSERT_EQ(f_closedir(&d), FR_OK);
    for (const BitmapOrderCase& c : bitmap_order_cases) {
        SCOPED_TRACE(c.what);
        f_unlink("0:/d/f");
        if (c.before) {
            ASSERT_EQ(write_whole("0:/d/f", pattern(c.before, 1)), FR_OK);
        }
        disk->log.clear();
        disk->logging = true;
        std::string op = c.op;
        size_t n = op == "remove" ? 0 : std::stoul(op.substr(op.find(' ') + 1));
        if (op == "remove") {
            ASSERT_EQ(f_unlink("0:/d/f"), FR_OK);
        } else if (op.rfind("write", 0) == 0) {
            ASSERT_EQ(write_whole("0:/d/f", pattern(n, 2)), FR_OK);
        } else {
            FIL f = {};
            UINT bw = 0;
            std::vector<uint8_t> more = pattern(n, 3);
            ASSERT_EQ(f_open(&f, "0:/d/f", FA_WRITE | FA_OPEN_APPEND), FR_OK);
            ASSERT_EQ(f_write(&f, more.data(), (UINT)more.size(), &bw), FR_OK);
            ASSERT_EQ(f_close(&f), FR_OK);
        }
        disk->logging = false;
        std::vector<size_t> bitmap_at, folder_at;
        for (size_t i = 0; i < disk->log.size(); i++) {
            const ImageDisk::Request& r = disk->log[i];
            if (!r.write)
                continue;
            if (r.sector < fs.bitbase + bitmap_sectors && fs.bitbase < r.sector + r.count)
                bitmap_at.push_back(i);
            if (r.sector <= folder && folder < r.sector + r.count)
                folder_at.push_back(i);
        }
        ASSERT_FALSE(bitmap_at.empty());
        ASSERT_FALSE(folder_at.empty());
        if (c.takes) {
            EXPECT_LT(bitmap_at.back(), folder_at.back());
        }
        if (c.frees) {
            EXPECT_LT(folder_at.front(), bitmap_at.front());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ExFat, BitmapOrderTest, ::testing::Values(volume_kinds[3]), kind_name);

INSTANTIATE_TEST_SUITE_P(Types, FileTest, ::testing::ValuesIn(volume_kinds), kind_name);

} // namespace
