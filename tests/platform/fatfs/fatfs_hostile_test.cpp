// Damaged and hostile volumes: each case edits one structure of a freshly made volume on the
// raw image and checks the result code of the operation that meets it. None may crash, hang or
// ask the drive for a sector outside it.

#include "fat_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace fat_test;

constexpr uint32_t SS = FATFS_SECTOR_SIZE;
const char* const LongName = "A long file name.txt";

// Where the pieces of the sample volume lie.
struct Layout {
    BYTE type;
    LBA_t volbase, fatbase, database, dirbase;
    WORD csize;
    DWORD n_fatent;
    DWORD file_clust, sub_clust;
};

class Hostile {
  public:
    explicit Hostile(BYTE fmt) {
        disk = std::make_unique<ImageDisk>(dir / "card.img", 40960);
        MKFS_PARM opt = {fmt, 0, 0, 0, 1024};
        EXPECT_EQ(make_volumes({100}, opt), FR_OK);
        FATFS fs = {};
        VolumeGuard guard;
        EXPECT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        EXPECT_EQ(write_whole("0:/file.bin", pattern(4 * 1024, 1)), FR_OK);
        EXPECT_EQ(write_whole(std::string("0:/") + LongName, pattern(100, 2)), FR_OK);
        EXPECT_EQ(f_mkdir("0:/sub"), FR_OK);
        EXPECT_EQ(write_whole("0:/sub/inner.txt", pattern(10, 3)), FR_OK);
        FIL f = {};
        EXPECT_EQ(f_open(&f, "0:/file.bin", FA_READ), FR_OK);
        DIR d = {};
        EXPECT_EQ(f_opendir(&d, "0:/sub"), FR_OK);
        L = {
            fs.fs_type,
            fs.volbase,
            fs.fatbase,
            fs.database,
            fs.dirbase,
            fs.csize,
            fs.n_fatent,
            f.obj.sclust,
            d.obj.sclust};
        f_close(&f);
        f_mount(nullptr, "0:", 0);
    }

    ~Hostile() { f_mount(nullptr, "0:", 0); }

    LBA_t clust_sect(DWORD c) const { return L.database + (c - 2) * L.csize; }
    LBA_t root_sect() const { return L.type == FS_EXFAT ? clust_sect(L.dirbase) : L.dirbase; }

    std::vector<uint8_t> sector(LBA_t s) const { return disk->read(s, 1); }
    void put(LBA_t s, const std::vector<uint8_t>& data) { disk->write(s, data); }
    void patch(LBA_t s, size_t off, const std::vector<uint8_t>& bytes) {
        auto data = sector(s);
        std::copy(bytes.begin(), bytes.end(), data.begin() + (ptrdiff_t)off);
        put(s, data);
    }
    static std::vector<uint8_t> le(uint64_t v, int n) {
        std::vector<uint8_t> b;
        for (int i = 0; i < n; i++)
            b.push_back((uint8_t)(v >> (8 * i)));
        return b;
    }
    void fat_put(DWORD c, DWORD v) {
        DWORD width = L.type == FS_FAT16 ? 2 : 4;
        patch(L.fatbase + c * width / SS, c * width % SS, le(v, (int)width));
        if (L.type == FS_FAT16)
            patch(
                L.fatbase + (L.dirbase - L.fatbase) / 2 + c * width / SS,
                c * width % SS,
                le(v, (int)width));
    }
    // Offset (in the first root sector) of the first entry whose bytes start with prefix.
    size_t find_entry(const std::vector<uint8_t>& prefix, LBA_t s) const {
        auto data = sector(s);
        for (size_t off = 0; off < SS; off += 32) {
            if (std::equal(prefix.begin(), prefix.end(), data.begin() + (ptrdiff_t)off))
                return off;
        }
        ADD_FAILURE() << "entry not found";
        return 0;
    }
    size_t sfn_entry(const char* sfn11) const {
        return find_entry(std::vector<uint8_t>(sfn11, sfn11 + 11), root_sect());
    }
    // exFAT: the file entry of the set whose name starts with the given ASCII letters.
    size_t exfat_set(const std::string& name) const {
        auto data = sector(root_sect());
        for (size_t off = 0; off + 96 <= SS; off += 32) {
            if (data[off] != 0x85)
                continue;
            bool match = true;
            for (size_t i = 0; i < name.size() && i < 15; i++)
                match = match && data[off + 66 + 2 * i] == (uint8_t)name[i];
            if (match)
                return off;
        }
        ADD_FAILURE() << "set not found";
        return 0;
    }
    void fix_set_checksum(size_t off) {
        auto data = sector(root_sect());
        unsigned n = data[off + 1] + 1;
        uint16_t sum = 0;
        for (size_t i = 0; i < n * 32; i++) {
            if (i == 2 || i == 3)
                continue;
            sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + data[off + i]);
        }
        patch(root_sect(), off + 2, le(sum, 2));
    }
    void fix_boot_checksum() {
        uint32_t sum = 0;
        for (unsigned s = 0; s < 11; s++) {
            auto data = sector(L.volbase + s);
            for (unsigned i = 0; i < SS; i++) {
                if (s == 0 && (i == 106 || i == 107 || i == 112))
                    continue;
                sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + data[i];
            }
        }
        std::vector<uint8_t> chk;
        for (unsigned i = 0; i < SS / 4; i++) {
            auto b = le(sum, 4);
            chk.insert(chk.end(), b.begin(), b.end());
        }
        put(L.volbase + 11, chk);
    }

    TempDir dir;
    std::unique_ptr<ImageDisk> disk;
    Layout L{};
};

FRESULT mount_result() {
    static FATFS fs;
    return f_mount(&fs, "0:", 1);
}

// Reads a file to its end; the first failure, or FR_OK.
FRESULT read_all(const char* path) {
    static FATFS fs;
    FRESULT res = f_mount(&fs, "0:", 1);
    if (res != FR_OK)
        return res;
    FIL f = {};
    if ((res = f_open(&f, path, FA_READ)) != FR_OK)
        return res;
    std::vector<uint8_t> buf(700);
    UINT br;
    do {
        res = f_read(&f, buf.data(), (UINT)buf.size(), &br);
    } while (res == FR_OK && br);
    f_close(&f);
    return res;
}

FRESULT stat_of(const std::string& path) {
    static FATFS fs;
    FRESULT res = f_mount(&fs, "0:", 1);
    if (res != FR_OK)
        return res;
    FILINFO info;
    return f_stat(path.c_str(), &info);
}

// Lists a folder to its end (or the first error); the names seen go to *names.
FRESULT list_all(const char* path, std::vector<std::string>* names = nullptr) {
    static FATFS fs;
    FRESULT res = f_mount(&fs, "0:", 1);
    if (res != FR_OK)
        return res;
    DIR d = {};
    if ((res = f_opendir(&d, path)) != FR_OK)
        return res;
    for (int guard = 0; guard < 1000000; guard++) {
        FILINFO info;
        if ((res = f_readdir(&d, &info)) != FR_OK || !info.fname[0])
            break;
        if (names)
            names->push_back(info.fname);
    }
    f_closedir(&d);
    return res;
}

struct HostileCase {
    const char* name;
    BYTE fmt;
    std::function<void(Hostile&)> damage;
    std::function<FRESULT(Hostile&)> probe;
    FRESULT result;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

const HostileCase hostile_cases[] = {
    // FAT boot sector and partition table.
    {"bpb_sector_size_1024",
     FM_FAT,
     [](Hostile& h) { h.patch(h.L.volbase, 11, Hostile::le(1024, 2)); },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"bpb_zero_sectors_per_cluster",
     FM_FAT,
     [](Hostile& h) { h.patch(h.L.volbase, 13, {0}); },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"bpb_more_sectors_than_the_partition",
     FM_FAT,
     [](Hostile& h) {
         h.patch(h.L.volbase, 19, Hostile::le(0, 2));
         h.patch(h.L.volbase, 32, Hostile::le(0x7FFFFFFF, 4));
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"bpb_fat_too_small_for_the_clusters",
     FM_FAT,
     [](Hostile& h) { h.patch(h.L.volbase, 22, Hostile::le(1, 2)); },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"bpb_no_fats",
     FM_FAT,
     [](Hostile& h) { h.patch(h.L.volbase, 16, {0}); },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"boot_signature_missing",
     FM_FAT,
     [](Hostile& h) {
         h.patch(h.L.volbase, 510, {0, 0});
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"partition_past_the_drive",
     FM_FAT,
     [](Hostile& h) { h.patch(0, 446 + 12, Hostile::le(0xFFFFF000, 4)); },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    // A second entry sharing sectors with the volume's: writes to one would land in the other.
    {"partition_overlapped_by_the_next",
     FM_FAT,
     [](Hostile& h) {
         h.patch(0, 462, {0, 0, 0, 0, 0x0C, 0, 0, 0});
         h.patch(0, 462 + 8, Hostile::le(h.L.volbase + 64, 4));
         h.patch(0, 462 + 12, Hostile::le(128, 4));
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"partition_listed_twice",
     FM_FAT,
     [](Hostile& h) {
         auto mbr = h.sector(0);
         h.patch(0, 462, std::vector<uint8_t>(mbr.begin() + 446, mbr.begin() + 462));
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"partition_overlapping_a_foreign_one",
     FM_FAT,
     [](Hostile& h) {
         h.patch(0, 494, {0, 0, 0, 0, 0x83, 0, 0, 0});
         h.patch(0, 494 + 8, Hostile::le(h.L.volbase + 1000, 4));
         h.patch(0, 494 + 12, Hostile::le(8, 4));
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"partition_gpt_protective",
     FM_FAT,
     [](Hostile& h) { h.patch(0, 446 + 4, {0xEE}); },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    // FAT cluster chains.
    {"chain_loops_back",
     FM_FAT,
     [](Hostile& h) { h.fat_put(h.L.file_clust + 1, h.L.file_clust); },
     [](Hostile&) { return read_all("0:/file.bin"); },
     FR_INT_ERR},
    {"chain_loops_on_itself",
     FM_FAT,
     [](Hostile& h) { h.fat_put(h.L.file_clust, h.L.file_clust); },
     [](Hostile&) { return read_all("0:/file.bin"); },
     FR_INT_ERR},
    {"chain_leaves_the_volume",
     FM_FAT,
     [](Hostile& h) { h.fat_put(h.L.file_clust + 1, h.L.n_fatent + 100); },
     [](Hostile&) { return read_all("0:/file.bin"); },
     FR_INT_ERR},
    {"chain_runs_into_a_free_cluster",
     FM_FAT,
     [](Hostile& h) { h.fat_put(h.L.file_clust + 1, 0); },
     [](Hostile&) { return read_all("0:/file.bin"); },
     FR_INT_ERR},
    {"chain_shorter_than_the_size",
     FM_FAT,
     [](Hostile& h) { h.fat_put(h.L.file_clust + 1, 0xFFFF); },
     [](Hostile&) { return read_all("0:/file.bin"); },
     FR_INT_ERR},
    {"first_cluster_outside_the_volume",
     FM_FAT,
     [](Hostile& h) {
         h.patch(h.root_sect(), h.sfn_entry("FILE    BIN") + 26, Hostile::le(0xFFF0, 2));
     },
     [](Hostile&) { return read_all("0:/file.bin"); },
     FR_INT_ERR},
    {"looped_folder_chain_ends",
     FM_FAT,
     [](Hostile& h) {
         // No end mark in the folder's cluster, so that reading follows the chain round.
         for (unsigned s = 0; s < h.L.csize; s++) {
             for (unsigned off = s ? 0 : 96; off < SS; off += 32)
                 h.patch(h.clust_sect(h.L.sub_clust) + s, off, {0xE5});
         }
         h.fat_put(h.L.sub_clust, h.L.sub_clust);
     },
     [](Hostile&) { return list_all("0:/sub"); },
     FR_INT_ERR},
    {"folder_at_cluster_zero",
     FM_FAT,
     [](Hostile& h) { h.patch(h.root_sect(), h.sfn_entry("SUB        ") + 26, Hostile::le(0, 2)); },
     [](Hostile&) { return list_all("0:/sub"); },
     FR_INT_ERR},
    {"removing_a_looped_chain_stops",
     FM_FAT,
     [](Hostile& h) { h.fat_put(h.L.file_clust + 1, h.L.file_clust); },
     [](Hostile&) {
         static FATFS fs;
         f_mount(&fs, "0:", 1);
         return f_unlink("0:/file.bin");
     },
     FR_INT_ERR},
    // FAT names.
    {"long_name_with_a_bad_checksum_falls_back",
     FM_FAT,
     [](Hostile& h) {
         size_t at = h.find_entry({0x42}, h.root_sect()); // the last (first stored) entry of 2
         h.patch(h.root_sect(), at + 13, {(uint8_t)(h.sector(h.root_sect())[at + 13] ^ 0x5A)});
     },
     [](Hostile&) {
         std::vector<std::string> names;
         EXPECT_EQ(list_all("0:/", &names), FR_OK);
         EXPECT_EQ(std::count(names.begin(), names.end(), "ALONGF~1.TXT"), 1);
         EXPECT_EQ(stat_of("0:/ALONGF~1.TXT"), FR_OK);
         return stat_of(std::string("0:/") + LongName);
     },
     FR_NO_FILE},
    {"long_name_with_a_slash_falls_back",
     FM_FAT,
     [](Hostile& h) {
         size_t at = h.find_entry({0x01}, h.root_sect()); // entry 1 holds the name's start
         h.patch(h.root_sect(), at + 1, Hostile::le('/', 2));
     },
     [](Hostile&) {
         std::vector<std::string> names;
         EXPECT_EQ(list_all("0:/", &names), FR_OK);
         for (const auto& n : names)
             EXPECT_EQ(n.find('/'), std::string::npos) << n;
         return stat_of("0:/ALONGF~1.TXT");
     },
     FR_OK},
    {"long_name_dot_dot_is_not_listed",
     FM_FAT,
     [](Hostile& h) {
         // One long-name entry ".." with a right checksum, in place of the real two.
         size_t at = h.find_entry({0x42}, h.root_sect());
         auto data = h.sector(h.root_sect());
         uint8_t sum = data[at + 13];
         std::vector<uint8_t> e(32, 0xFF);
         e[0] = 0x41;
         e[11] = 0x0F;
         e[12] = 0;
         e[13] = sum;
         e[26] = e[27] = 0;
         e[1] = '.', e[2] = 0, e[3] = '.', e[4] = 0, e[5] = 0, e[6] = 0;
         h.patch(h.root_sect(), at, std::vector<uint8_t>(32, 0));
         h.patch(h.root_sect(), at, {0xE5});
         h.patch(h.root_sect(), at + 32, e);
     },
     [](Hostile&) {
         std::vector<std::string> names;
         EXPECT_EQ(list_all("0:/", &names), FR_OK);
         for (const auto& n : names)
             EXPECT_NE(n, "..");
         return stat_of("0:/ALONGF~1.TXT");
     },
     FR_OK},
    {"short_name_with_a_bad_character_is_not_listed",
     FM_FAT,
     [](Hostile& h) { h.patch(h.root_sect(), h.sfn_entry("FILE    BIN") + 2, {'*'}); },
     [](Hostile&) {
         std::vector<std::string> names;
         EXPECT_EQ(list_all("0:/", &names), FR_OK);
         EXPECT_EQ(names.size(), 2u);
         return stat_of("0:/file.bin");
     },
     FR_NO_FILE},
    // exFAT boot region and system tables.
    {"exfat_boot_checksum_wrong",
     FM_EXFAT,
     [](Hostile& h) { h.patch(h.L.volbase + 1, 7, {0x42}); },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"exfat_must_be_zero_area_used",
     FM_EXFAT,
     [](Hostile& h) {
         h.patch(h.L.volbase, 20, {1});
         h.fix_boot_checksum();
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"exfat_clusters_too_big",
     FM_EXFAT,
     [](Hostile& h) {
         h.patch(h.L.volbase, 109, {16});
         h.fix_boot_checksum();
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"exfat_root_outside_the_heap",
     FM_EXFAT,
     [](Hostile& h) {
         h.patch(h.L.volbase, 96, Hostile::le(h.L.n_fatent + 5, 4));
         h.fix_boot_checksum();
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"exfat_heap_past_the_volume",
     FM_EXFAT,
     [](Hostile& h) {
         h.patch(h.L.volbase, 92, Hostile::le(0x00FFFFFF, 4));
         h.fix_boot_checksum();
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"exfat_upcase_checksum_wrong",
     FM_EXFAT,
     [](Hostile& h) {
         h.patch(h.root_sect(), h.find_entry({0x82}, h.root_sect()) + 4, {0x12, 0x34});
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"exfat_upcase_table_altered",
     FM_EXFAT,
     [](Hostile& h) {
         size_t at = h.find_entry({0x82}, h.root_sect());
         DWORD c = h.sector(h.root_sect())[at + 20] | h.sector(h.root_sect())[at + 21] << 8;
         h.patch(h.clust_sect(c), 0x61 * 2, Hostile::le('a', 2)); // 'a' no longer maps to 'A'
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"exfat_upcase_table_missing",
     FM_EXFAT,
     [](Hostile& h) { h.patch(h.root_sect(), h.find_entry({0x82}, h.root_sect()), {0x02}); },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"exfat_bitmap_missing",
     FM_EXFAT,
     [](Hostile& h) { h.patch(h.root_sect(), h.find_entry({0x81}, h.root_sect()), {0x01}); },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"exfat_bitmap_too_short",
     FM_EXFAT,
     [](Hostile& h) {
         h.patch(h.root_sect(), h.find_entry({0x81}, h.root_sect()) + 24, Hostile::le(1, 8));
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"exfat_bitmap_outside_the_heap",
     FM_EXFAT,
     [](Hostile& h) {
         h.patch(
             h.root_sect(), h.find_entry({0x81}, h.root_sect()) + 20, Hostile::le(h.L.n_fatent, 4));
     },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    {"exfat_bitmap_marks_itself_free",
     FM_EXFAT,
     [](Hostile& h) { h.patch(h.clust_sect(2), 0, {0xFE}); },
     [](Hostile&) { return mount_result(); },
     FR_NO_FILESYSTEM},
    // exFAT entry sets.
    {"exfat_set_checksum_wrong",
     FM_EXFAT,
     [](Hostile& h) {
         h.patch(h.root_sect(), h.exfat_set("file.bin") + 2, {0, 0});
     },
     [](Hostile&) {
         std::vector<std::string> names;
         EXPECT_EQ(list_all("0:/", &names), FR_OK);
         EXPECT_EQ(names.size(), 2u);
         return stat_of("0:/file.bin");
     },
     FR_NO_FILE},
    {"exfat_unknown_critical_entry_in_set",
     FM_EXFAT,
     [](Hostile& h) {
         size_t at = h.exfat_set("file.bin");
         h.patch(h.root_sect(), at + 64, {0xC5});
         h.fix_set_checksum(at);
     },
     [](Hostile&) { return stat_of("0:/file.bin"); },
     FR_NO_FILE},
    {"exfat_name_length_zero",
     FM_EXFAT,
     [](Hostile& h) {
         size_t at = h.exfat_set("file.bin");
         h.patch(h.root_sect(), at + 32 + 3, {0});
         h.fix_set_checksum(at);
     },
     [](Hostile&) {
         std::vector<std::string> names;
         EXPECT_EQ(list_all("0:/", &names), FR_OK);
         EXPECT_EQ(names.size(), 2u);
         return stat_of("0:/file.bin");
     },
     FR_NO_FILE},
    {"exfat_valid_length_past_size",
     FM_EXFAT,
     [](Hostile& h) {
         size_t at = h.exfat_set("file.bin");
         h.patch(h.root_sect(), at + 32 + 8, Hostile::le(1u << 30, 8));
         h.fix_set_checksum(at);
     },
     [](Hostile&) { return stat_of("0:/file.bin"); },
     FR_NO_FILE},
    {"exfat_contiguous_file_past_the_heap",
     FM_EXFAT,
     [](Hostile& h) {
         size_t at = h.exfat_set("file.bin");
         h.patch(h.root_sect(), at + 32 + 8, Hostile::le(1u << 30, 8));
         h.patch(h.root_sect(), at + 32 + 24, Hostile::le(1u << 30, 8));
         h.fix_set_checksum(at);
     },
     [](Hostile&) { return read_all("0:/file.bin"); },
     FR_INT_ERR},
    {"exfat_chained_file_loops",
     FM_EXFAT,
     [](Hostile& h) {
         size_t at = h.exfat_set("file.bin");
         h.patch(h.root_sect(), at + 32 + 1, {0x01}); // a FAT chain instead of contiguous clusters
         h.fix_set_checksum(at);
         h.fat_put(h.L.file_clust, h.L.file_clust + 1);
         h.fat_put(h.L.file_clust + 1, h.L.file_clust);
     },
     [](Hostile&) { return read_all("0:/file.bin"); },
     FR_INT_ERR},
    {"exfat_folder_of_size_zero",
     FM_EXFAT,
     [](Hostile& h) {
         size_t at = h.exfat_set("sub");
         h.patch(h.root_sect(), at + 32 + 8, Hostile::le(0, 8));
         h.patch(h.root_sect(), at + 32 + 24, Hostile::le(0, 8));
         h.fix_set_checksum(at);
     },
     [](Hostile&) { return list_all("0:/sub"); },
     FR_INT_ERR},
};

class HostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileTest, GivesTheErrorCode) {
    const HostileCase& c = GetParam();
    Hostile h(c.fmt);
    ASSERT_EQ(h.L.type, c.fmt == FM_EXFAT ? FS_EXFAT : FS_FAT16);
    ASSERT_EQ(read_all("0:/file.bin"), FR_OK) << "the volume is sound before the damage";
    f_mount(nullptr, "0:", 0);
    c.damage(h);
    EXPECT_EQ(c.probe(h), c.result);
    EXPECT_EQ(h.disk->out_of_range, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTest, ::testing::ValuesIn(hostile_cases), [](const auto& info) {
        return std::string(info.param.name);
    });

} // namespace
