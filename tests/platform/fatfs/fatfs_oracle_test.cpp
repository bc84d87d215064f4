// Linux's own FAT and exFAT tools judge the layer, both ways:
// - drives partitioned and formatted by f_fdisk/f_mkfs and filled through the layer pass
//   fsck.fat -n / fsck.exfat -n and read back identically with mtools (FAT) or the FUSE exFAT
//   driver (exFAT);
// - volumes made by mkfs.fat / mkfs.exfat and filled by mtools / the FUSE driver read back
//   identically through the layer, and stay clean after the layer changed them;
// - the up-case table f_mkfs writes is the one mkfs.exfat writes.
// The FUSE driver needs root for its loop device; so does the CI run.

#include "fat_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>

namespace {

using namespace fat_test;

constexpr uint64_t MiB = 1024 * 1024 / FATFS_SECTOR_SIZE; // in sectors

const std::string mtools = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 ";

std::string image_at(const stdfs::path& image, const Partition& p) {
    return quote(image.string() + "@@" + std::to_string(p.start * FATFS_SECTOR_SIZE));
}

// A folder full of long names that share their start: many short-name tails.
Tree many_names() {
    Tree t;
    t.dirs.insert("many");
    for (int i = 0; i < 120; i++)
        t.files["many/Shared beginning of a long name " + std::to_string(i) + ".log"] =
            pattern(10, (uint32_t)i);
    return t;
}

Tree merged(Tree a, const Tree& b) {
    a.dirs.insert(b.dirs.begin(), b.dirs.end());
    a.files.insert(b.files.begin(), b.files.end());
    return a;
}

// mtools cannot spell characters outside the BMP; FAT trees it judges leave them out.
Tree without_supplementary(Tree t) {
    for (auto it = t.files.begin(); it != t.files.end();) {
        bool outside = false;
        for (unsigned char c : it->first)
            outside = outside || c >= 0xF0;
        it = outside ? t.files.erase(it) : std::next(it);
    }
    return t;
}

// Removes some files and cuts another, so that freeing gets judged too.
void churn(const std::string& prefix, Tree& expect) {
    ASSERT_EQ(write_whole(prefix + "/scratch-a.bin", pattern(50000, 91)), FR_OK);
    ASSERT_EQ(write_whole(prefix + "/scratch-b.bin", pattern(3000, 92)), FR_OK);
    ASSERT_EQ(f_unlink((prefix + "/scratch-a.bin").c_str()), FR_OK);
    for (int i = 0; i < 120; i += 3) {
        std::string name = "many/Shared beginning of a long name " + std::to_string(i) + ".log";
        ASSERT_EQ(f_unlink((prefix + "/" + name).c_str()), FR_OK);
        expect.files.erase(name);
    }
    FIL f = {};
    ASSERT_EQ(f_open(&f, (prefix + "/clusters.bin").c_str(), FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 1500), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    expect.files["clusters.bin"].resize(1500);
    expect.files["scratch-b.bin"] = pattern(3000, 92);
}

void expect_fsck_fat_clean(const stdfs::path& volume) {
    Shell r = sh("fsck.fat -n " + quote(volume.string()));
    EXPECT_EQ(r.status, 0) << r.output;
}

void expect_fsck_exfat_clean(const stdfs::path& volume) {
    Shell r = sh("fsck.exfat -n " + quote(volume.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("clean"), std::string::npos) << r.output;
}

Tree mtools_extract(const stdfs::path& image, const Partition& p, const stdfs::path& dest) {
    stdfs::create_directories(dest);
    Shell r =
        sh(mtools + "mcopy -s -n -m -i " + image_at(image, p) + " '::*' " +
           quote(dest.string() + "/"));
    EXPECT_EQ(r.status, 0) << r.output;
    return host_tree(dest);
}

// A read-only or writable exFAT mount through a loop device over one partition.
class FuseMount {
  public:
    FuseMount(const stdfs::path& image, const Partition& p, const stdfs::path& at, bool writable)
        : at_(at) {
        stdfs::create_directories(at);
        Shell loop =
            sh("losetup -f --show " + std::string(writable ? "" : "-r ") + "-o " +
               std::to_string(p.start * FATFS_SECTOR_SIZE) + " --sizelimit " +
               std::to_string(p.count * FATFS_SECTOR_SIZE) + " " + quote(image.string()));
        if (loop.status != 0) {
            ADD_FAILURE() << "losetup: " << loop.output;
            return;
        }
        device_ = loop.output.substr(0, loop.output.find('\n'));
        Shell m =
            sh("mount.exfat-fuse " + std::string(writable ? "" : "-o ro ") + device_ + " " +
               quote(at.string()));
        mounted_ = m.status == 0;
        EXPECT_TRUE(mounted_) << m.output;
    }
    ~FuseMount() {
        if (mounted_)
            sh("umount " + quote(at_.string()));
        if (!device_.empty())
            sh("losetup -d " + device_);
    }
    bool ok() const { return mounted_; }

  private:
    stdfs::path at_;
    std::string device_;
    bool mounted_ = false;
};

struct FatKind {
    const char* name;
    BYTE fmt;
    int fat_bits;       // for mkfs.fat -F
    uint64_t partition; // sectors
    size_t big;         // bytes of the sample tree's big file
};

void PrintTo(const FatKind& c, std::ostream* os) {
    *os << c.name;
}

const FatKind fat_kinds[] = {
    {"FAT12", FM_FAT, 12, 4 * MiB, 600 * 1024},
    {"FAT16", FM_FAT, 16, 24 * MiB, 2 * 1024 * 1024},
    {"FAT32", FM_FAT32, 32, 48 * MiB, 20 * 1024 * 1024},
};

class FatOracle : public ::testing::TestWithParam<FatKind> {};

TEST_P(FatOracle, OurVolumesPassFsckAndReadTheSameInMtools) {
    const FatKind& k = GetParam();
    TempDir dir;
    ImageDisk disk(dir / "card.img", MiB + 2 * k.partition);
    MKFS_PARM opt = {k.fmt, 0, 0, 0, 0};
    ASSERT_EQ(make_volumes({(LBA_t)k.partition, (LBA_t)k.partition}, opt), FR_OK);
    FATFS bkp = {}, ext = {};
    VolumeGuard guard;
    ASSERT_EQ(f_mount(&bkp, "0:", 1), FR_OK);
    ASSERT_EQ(f_mount(&ext, "1:", 1), FR_OK);
    ASSERT_EQ(ext.fs_type, k.fat_bits == 12 ? FS_FAT12 : k.fat_bits == 16 ? FS_FAT16 : FS_FAT32);
    Tree small = without_supplementary(sample_tree(bkp.csize * FATFS_SECTOR_SIZE, 5000));
    Tree full = merged(
        without_supplementary(sample_tree(ext.csize * FATFS_SECTOR_SIZE, k.big)), many_names());
    put_tree("0:", small);
    put_tree("1:", full);
    churn("1:", full);
    ASSERT_EQ(f_setlabel("1:Vornish SD"), FR_OK);
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);

    Partition p0 = partition_of(disk.path(), 0), p1 = partition_of(disk.path(), 1);
    extract_partition(disk.path(), p0, dir / "p0.img");
    extract_partition(disk.path(), p1, dir / "p1.img");
    expect_fsck_fat_clean(dir / "p0.img");
    expect_fsck_fat_clean(dir / "p1.img");
    EXPECT_TRUE(mtools_extract(disk.path(), p0, dir / "out0") == small);
    EXPECT_TRUE(mtools_extract(disk.path(), p1, dir / "out1") == full);
    Shell label = sh(mtools + "mlabel -s -i " + image_at(disk.path(), p1) + " ::");
    EXPECT_NE(label.output.find("VORNISH SD"), std::string::npos) << label.output;
}

TEST_P(FatOracle, ToolVolumesReadTheSameAndStayCleanAfterOurChanges) {
    const FatKind& k = GetParam();
    TempDir dir;
    stdfs::path image = dir / "card.img";
    Partition p = {MiB, k.partition, 0x0C};
    { std::ofstream create(image, std::ios::binary); }
    stdfs::resize_file(image, (MiB + k.partition) * FATFS_SECTOR_SIZE);
    write_mbr(image, {p});
    Shell mk =
        sh("mkfs.fat -F " + std::to_string(k.fat_bits) + (k.fat_bits == 32 ? " -s 1" : "") +
           " -n TOOLVOL --offset " + std::to_string(p.start) + " " + quote(image.string()) + " " +
           std::to_string(p.count / 2));
    ASSERT_EQ(mk.status, 0) << mk.output;
    Tree tree = merged(without_supplementary(sample_tree(4096, k.big)), many_names());
    write_host_tree(dir / "in", tree);
    Shell cp =
        sh("cd " + quote((dir / "in").string()) + " && " + mtools + "mcopy -s -i " +
           image_at(image, p) + " * ::/");
    ASSERT_EQ(cp.status, 0) << cp.output;

    ImageDisk disk(image);
    FATFS fs = {};
    VolumeGuard guard;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(fs.fs_type, k.fat_bits == 12 ? FS_FAT12 : k.fat_bits == 16 ? FS_FAT16 : FS_FAT32);
    EXPECT_TRUE(get_tree("0:") == tree);
    char label[34];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TOOLVOL");
    // Free space as fsck.fat counts it.
    extract_partition(image, p, dir / "before.img");
    Shell fsck = sh("fsck.fat -n " + quote((dir / "before.img").string()));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(fsck.output, m, std::regex("(\\d+)/(\\d+) clusters")))
        << fsck.output;
    DWORD nfree;
    FATFS* vol;
    ASSERT_EQ(f_getfree("0:", &nfree, &vol), FR_OK);
    EXPECT_EQ(nfree, std::stoul(m[2]) - std::stoul(m[1]));
    EXPECT_EQ(fs.n_fatent - 2, std::stoul(m[2]));

    churn("0:", tree);
    ASSERT_EQ(f_mkdir("0:/docs/added by us"), FR_OK);
    ASSERT_EQ(write_whole("0:/docs/added by us/Ünïcödé name.bin", pattern(9000, 93)), FR_OK);
    tree.dirs.insert("docs/added by us");
    tree.files["docs/added by us/Ünïcödé name.bin"] = pattern(9000, 93);
    f_mount(nullptr, "0:", 0);
    extract_partition(image, p, dir / "after.img");
    expect_fsck_fat_clean(dir / "after.img");
    EXPECT_TRUE(mtools_extract(image, p, dir / "out") == tree);
}

INSTANTIATE_TEST_SUITE_P(Types, FatOracle, ::testing::ValuesIn(fat_kinds), [](const auto& info) {
    return std::string(info.param.name);
});

TEST(ExfatOracle, OurVolumesPassFsckAndReadTheSameThroughFuse) {
    TempDir dir;
    const uint64_t part = 48 * MiB;
    ImageDisk disk(dir / "card.img", MiB + 2 * part);
    MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(make_volumes({(LBA_t)part, (LBA_t)part}, opt), FR_OK);
    FATFS bkp = {}, ext = {};
    VolumeGuard guard;
    ASSERT_EQ(f_mount(&bkp, "0:", 1), FR_OK);
    ASSERT_EQ(f_mount(&ext, "1:", 1), FR_OK);
    Tree small = sample_tree(bkp.csize * FATFS_SECTOR_SIZE, 5000);
    Tree full = merged(sample_tree(ext.csize * FATFS_SECTOR_SIZE, 20 * 1024 * 1024), many_names());
    put_tree("0:", small);
    put_tree("1:", full);
    churn("1:", full);
    ASSERT_EQ(f_setlabel("1:Vornish SD"), FR_OK);
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);

    Partition p0 = partition_of(disk.path(), 0), p1 = partition_of(disk.path(), 1);
    extract_partition(disk.path(), p0, dir / "p0.img");
    extract_partition(disk.path(), p1, dir / "p1.img");
    expect_fsck_exfat_clean(dir / "p0.img");
    expect_fsck_exfat_clean(dir / "p1.img");
    Shell label = sh("exfatlabel " + quote((dir / "p1.img").string()));
    EXPECT_NE(label.output.find("Vornish SD"), std::string::npos) << label.output;
    {
        FuseMount m(disk.path(), p1, dir / "mnt", false);
        ASSERT_TRUE(m.ok());
        EXPECT_TRUE(host_tree(dir / "mnt") == full);
    }
    FuseMount m(disk.path(), p0, dir / "mnt0", false);
    ASSERT_TRUE(m.ok());
    EXPECT_TRUE(host_tree(dir / "mnt0") == small);
}

TEST(ExfatOracle, ToolVolumesReadTheSameAndStayCleanAfterOurChanges) {
    TempDir dir;
    stdfs::path image = dir / "card.img";
    Partition p = {MiB, 40 * MiB, 0x07};
    { std::ofstream create(image, std::ios::binary); }
    stdfs::resize_file(image, (MiB + p.count) * FATFS_SECTOR_SIZE);
    write_mbr(image, {p});
    // mkfs.exfat writes a bare volume: format a copy of the partition and splice it in.
    { std::ofstream create(dir / "vol.img", std::ios::binary); }
    stdfs::resize_file(dir / "vol.img", p.count * FATFS_SECTOR_SIZE);
    Shell mk = sh("mkfs.exfat -L TOOLVOL -c 4K " + quote((dir / "vol.img").string()));
    ASSERT_EQ(mk.status, 0) << mk.output;
    Shell dd =
        sh("dd if=" + quote((dir / "vol.img").string()) + " of=" + quote(image.string()) +
           " bs=512 seek=" + std::to_string(p.start) + " conv=notrunc,sparse status=none");
    ASSERT_EQ(dd.status, 0) << dd.output;
    Tree tree = merged(sample_tree(4096, 6 * 1024 * 1024), many_names());
    {
        FuseMount m(image, p, dir / "mnt", true);
        ASSERT_TRUE(m.ok());
        write_host_tree(dir / "mnt", tree);
    }

    {
        ImageDisk disk(image);
        FATFS fs = {};
        VolumeGuard guard;
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        EXPECT_EQ(fs.fs_type, FS_EXFAT);
        EXPECT_TRUE(get_tree("0:") == tree);
        char label[34];
        ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
        EXPECT_STREQ(label, "TOOLVOL");
        churn("0:", tree);
        // Growing a file another writer left contiguous, past clusters that are in use.
        FIL f = {};
        ASSERT_EQ(f_open(&f, "0:/cluster.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
        std::vector<uint8_t> more = pattern(3 * 4096 + 5, 94);
        UINT bw;
        ASSERT_EQ(f_write(&f, more.data(), (UINT)more.size(), &bw), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        tree.files["cluster.bin"].insert(tree.files["cluster.bin"].end(), more.begin(), more.end());
        ASSERT_EQ(f_mkdir("0:/docs/added by us"), FR_OK);
        ASSERT_EQ(write_whole("0:/docs/added by us/emoji 🎈.bin", pattern(9000, 95)), FR_OK);
        tree.dirs.insert("docs/added by us");
        tree.files["docs/added by us/emoji 🎈.bin"] = pattern(9000, 95);
        f_mount(nullptr, "0:", 0);
    }
    extract_partition(image, p, dir / "after.img");
    expect_fsck_exfat_clean(dir / "after.img");
    FuseMount m(image, p, dir / "mnt2", false);
    ASSERT_TRUE(m.ok());
    EXPECT_TRUE(host_tree(dir / "mnt2") == tree);
}

// The whole up-case table of a volume, expanded from its compressed form.
std::vector<uint16_t> upcase_table(const stdfs::path& volume) {
    ImageDisk disk(volume);
    auto boot = disk.read(0, 1);
    auto le32 = [](const uint8_t* q) {
        return (uint32_t)q[0] | q[1] << 8 | q[2] << 16 | (uint32_t)q[3] << 24;
    };
    uint32_t heap = le32(&boot[88]), root = le32(&boot[96]);
    uint32_t spc = 1u << boot[109];
    auto cluster = [&](uint32_t c) { return disk.read(heap + (uint64_t)(c - 2) * spc, spc); };
    auto dir = cluster(root);
    for (size_t off = 0; off < dir.size(); off += 32) {
        if (dir[off] != 0x82)
            continue;
        uint32_t first = le32(&dir[off + 20]), len = le32(&dir[off + 24]);
        std::vector<uint8_t> raw;
        for (uint32_t c = first; raw.size() < len; c++) {
            auto data = cluster(c); // both writers place the table in consecutive clusters
            raw.insert(raw.end(), data.begin(), data.end());
        }
        std::vector<uint16_t> words, table;
        for (uint32_t i = 0; i < len; i += 2)
            words.push_back((uint16_t)(raw[i] | raw[i + 1] << 8));
        for (size_t i = 0; i < words.size(); i++) {
            if (words[i] == 0xFFFF && i + 1 < words.size()) {
                for (uint16_t n = words[++i]; n; n--)
                    table.push_back((uint16_t)table.size());
            } else {
                table.push_back(words[i]);
            }
        }
        return table;
    }
    ADD_FAILURE() << "no up-case table in " << volume;
    return {};
}

TEST(ExfatOracle, TheUpcaseTableIsTheStandardOne) {
    TempDir dir;
    { std::ofstream create(dir / "tool.img", std::ios::binary); }
    stdfs::resize_file(dir / "tool.img", 8 * 1024 * 1024);
    Shell mk = sh("mkfs.exfat " + quote((dir / "tool.img").string()));
    ASSERT_EQ(mk.status, 0) << mk.output;
    {
        ImageDisk disk(dir / "card.img", MiB + 16384);
        MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 0};
        ASSERT_EQ(make_volumes({16384}, opt), FR_OK);
    }
    extract_partition(dir / "card.img", partition_of(dir / "card.img", 0), dir / "ours.img");
    std::vector<uint16_t> theirs = upcase_table(dir / "tool.img"),
                          ours = upcase_table(dir / "ours.img");
    ASSERT_EQ(theirs.size(), 65536u);
    ASSERT_EQ(ours.size(), 65536u);
    for (uint32_t c = 0; c < 65536; c++)
        ASSERT_EQ(ours[c], theirs[c]) << "code point " << c;
}

} // namespace
