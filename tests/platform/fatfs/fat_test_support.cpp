#include "fat_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fat_test {

ImageDisk* ImageDisk::current = nullptr;

namespace {

constexpr uint32_t SS = FATFS_SECTOR_SIZE;

bool in_range(LBA_t sector, UINT count) {
    ImageDisk* d = ImageDisk::current;
    return (uint64_t)sector + count <= d->sectors();
}

bool admit(bool write, LBA_t sector, UINT count, const void* buff) {
    ImageDisk* d = ImageDisk::current;
    d->requests++;
    if (d->logging)
        d->log.push_back({write, sector, count, buff});
    if (!in_range(sector, count)) {
        d->out_of_range++;
        return false;
    }
    return !(d->fail && d->fail(write, sector, count));
}

DSTATUS disk_initialize(BYTE) {
    return ImageDisk::current ? ImageDisk::current->status : STA_NOINIT;
}

DSTATUS disk_status(BYTE) {
    return ImageDisk::current ? ImageDisk::current->status : STA_NOINIT;
}

DRESULT disk_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    if (!ImageDisk::current || !admit(false, sector, count, buff))
        return RES_ERROR;
    return ImageDisk::current->read_into(sector, count, buff) ? RES_OK : RES_ERROR;
}

DRESULT disk_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    if (!ImageDisk::current || !admit(true, sector, count, buff))
        return RES_ERROR;
    if (ImageDisk::current->status & STA_PROTECT)
        return RES_WRPRT;
    return ImageDisk::current->write_from(sector, count, buff) ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(BYTE, BYTE cmd, void* buff) {
    ImageDisk* d = ImageDisk::current;
    if (!d)
        return RES_NOTRDY;
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *(LBA_t*)buff = d->sectors();
        return RES_OK;
    case GET_SECTOR_SIZE:
        *(WORD*)buff = SS;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *(DWORD*)buff = d->block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

const FatDiskDriver image_driver = {
    disk_initialize, disk_status, disk_read, disk_write, disk_ioctl};

} // namespace

ImageDisk::ImageDisk(const stdfs::path& path, uint64_t sectors)
    : path_(path), sectors_((LBA_t)sectors) {
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    stdfs::resize_file(path, sectors * SS);
    open_fd();
}

ImageDisk::ImageDisk(const stdfs::path& path) : path_(path) {
    sectors_ = (LBA_t)(stdfs::file_size(path) / SS);
    open_fd();
}

void ImageDisk::open_fd() {
    fd_ = ::open(path_.c_str(), O_RDWR);
    if (fd_ < 0)
        throw std::runtime_error("cannot open image " + path_.string());
    current = this;
    fatfs_disk_register(0, &image_driver);
}

ImageDisk::~ImageDisk() {
    fatfs_disk_register(0, nullptr);
    current = nullptr;
    ::close(fd_);
}

bool ImageDisk::read_into(uint64_t sector, uint32_t count, void* out) const {
    size_t size = (size_t)count * SS;
    return ::pread(fd_, out, size, (off_t)(sector * SS)) == (ssize_t)size;
}

bool ImageDisk::write_from(uint64_t sector, uint32_t count, const void* in) {
    size_t size = (size_t)count * SS;
    return ::pwrite(fd_, in, size, (off_t)(sector * SS)) == (ssize_t)size;
}

std::vector<uint8_t> ImageDisk::read(uint64_t sector, uint32_t count) const {
    std::vector<uint8_t> data((size_t)count * SS);
    if (!read_into(sector, count, data.data()))
        throw std::runtime_error("short image read");
    return data;
}

void ImageDisk::write(uint64_t sector, const std::vector<uint8_t>& data) {
    if (data.size() % SS != 0 || !write_from(sector, (uint32_t)(data.size() / SS), data.data()))
        throw std::runtime_error("short image write");
}

TempDir::TempDir() {
    std::string tmpl = (stdfs::temp_directory_path() / "fatfs_test_XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
}

FRESULT make_volumes(const std::vector<LBA_t>& sizes, const MKFS_PARM& opt) {
    Work work;
    LBA_t table[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < sizes.size() && i < 4; i++)
        table[i] = sizes[i];
    FRESULT res = f_fdisk(0, table, work.bytes);
    if (res != FR_OK)
        return res;
    for (size_t i = 0; i < sizes.size(); i++) {
        std::string path = std::to_string(i) + ":";
        res = f_mkfs(path.c_str(), &opt, work.bytes, sizeof(work.bytes));
        if (res != FR_OK)
            return res;
    }
    return FR_OK;
}

Partition partition_of(const stdfs::path& image, int index) {
    std::ifstream in(image, std::ios::binary);
    uint8_t mbr[512];
    in.read((char*)mbr, sizeof(mbr));
    const uint8_t* pe = mbr + 446 + 16 * index;
    auto le32 = [](const uint8_t* p) {
        return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    };
    return {le32(pe + 8), le32(pe + 12), pe[4]};
}

void write_mbr(const stdfs::path& image, const std::vector<Partition>& parts) {
    uint8_t mbr[512] = {};
    for (size_t i = 0; i < parts.size(); i++) {
        uint8_t* pe = mbr + 446 + 16 * i;
        pe[4] = parts[i].type;
        for (int k = 0; k < 4; k++) {
            pe[8 + k] = (uint8_t)(parts[i].start >> (8 * k));
            pe[12 + k] = (uint8_t)(parts[i].count >> (8 * k));
        }
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    out.write((const char*)mbr, sizeof(mbr));
}

void extract_partition(const stdfs::path& image, const Partition& p, const stdfs::path& out) {
    std::ifstream in(image, std::ios::binary);
    { std::ofstream create(out, std::ios::binary | std::ios::trunc); }
    stdfs::resize_file(out, p.count * SS);
    std::fstream o(out, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<char> block(64 * 1024);
    const std::vector<char> zero(block.size(), 0);
    uint64_t total = p.count * SS;
    in.seekg((std::streamoff)(p.start * SS));
    for (uint64_t done = 0; done < total;) {
        size_t n = (size_t)std::min<uint64_t>(block.size(), total - done);
        in.read(block.data(), (std::streamsize)n);
        if (memcmp(block.data(), zero.data(), n) != 0) {
            o.seekp((std::streamoff)done);
            o.write(block.data(), (std::streamsize)n);
        }
        done += n;
    }
}

Shell sh(const std::string& command) {
    std::string full = command + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (!p)
        return {-1, "popen failed"};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    std::mt19937 rng(seed);
    for (auto& b : v)
        b = (uint8_t)rng();
    return v;
}

std::vector<uint8_t> read_whole(const std::string& path) {
    FIL f = {};
    std::vector<uint8_t> data;
    FRESULT res = f_open(&f, path.c_str(), FA_READ);
    EXPECT_EQ(res, FR_OK) << path;
    if (res != FR_OK)
        return data;
    data.resize((size_t)f_size(&f));
    UINT br = 0;
    EXPECT_EQ(f_read(&f, data.data(), (UINT)data.size(), &br), FR_OK) << path;
    EXPECT_EQ(br, data.size()) << path;
    EXPECT_EQ(f_close(&f), FR_OK);
    return data;
}

FRESULT write_whole(const std::string& path, const std::vector<uint8_t>& data) {
    FIL f = {};
    FRESULT res = f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
    if (res != FR_OK)
        return res;
    UINT bw = 0;
    res = f_write(&f, data.data(), (UINT)data.size(), &bw);
    if (res == FR_OK && bw != data.size())
        res = FR_DENIED;
    FRESULT closed = f_close(&f);
    return res != FR_OK ? res : closed;
}

void put_tree(const std::string& prefix, const Tree& tree) {
    for (const auto& d : tree.dirs)
        ASSERT_EQ(f_mkdir((prefix + "/" + d).c_str()), FR_OK) << d;
    for (const auto& [name, data] : tree.files) {
        ASSERT_EQ(write_whole(prefix + "/" + name, data), FR_OK) << name;
    }
}

static void get_tree_into(const std::string& prefix, const std::string& rel, Tree& tree) {
    DIR dir = {};
    std::string path = rel.empty() ? prefix : prefix + "/" + rel;
    ASSERT_EQ(f_opendir(&dir, path.c_str()), FR_OK) << path;
    std::vector<std::string> subdirs;
    for (;;) {
        FILINFO info;
        ASSERT_EQ(f_readdir(&dir, &info), FR_OK) << path;
        if (!info.fname[0])
            break;
        std::string name = rel.empty() ? info.fname : rel + "/" + info.fname;
        if (info.fattrib & AM_DIR) {
            tree.dirs.insert(name);
            subdirs.push_back(name);
        } else {
            std::vector<uint8_t> data = read_whole(prefix + "/" + name);
            EXPECT_EQ(data.size(), info.fsize) << name;
            tree.files[name] = data;
        }
    }
    EXPECT_EQ(f_closedir(&dir), FR_OK);
    for (const auto& s : subdirs)
        get_tree_into(prefix, s, tree);
}

Tree get_tree(const std::string& prefix) {
    Tree tree;
    get_tree_into(prefix, "", tree);
    return tree;
}

Tree host_tree(const stdfs::path& root) {
    Tree tree;
    for (const auto& e : stdfs::recursive_directory_iterator(root)) {
        std::string rel = stdfs::relative(e.path(), root).generic_string();
        if (e.is_directory()) {
            tree.dirs.insert(rel);
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            tree.files[rel] = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

void write_host_tree(const stdfs::path& root, const Tree& tree) {
    for (const auto& d : tree.dirs)
        stdfs::create_directories(root / d);
    for (const auto& [name, data] : tree.files) {
        std::ofstream out(root / name, std::ios::binary);
        out.write((const char*)data.data(), (std::streamsize)data.size());
    }
}

Tree sample_tree(uint32_t cluster_bytes, size_t big_size) {
    Tree t;
    t.dirs = {
        "docs",
        "docs/Übersicht",
        "deep",
        "deep/a",
        "deep/a/b",
        "deep/a/b/c",
        "deep/a/b/c/d",
        "deep/a/b/c/d/e",
        "deep/a/b/c/d/e/f",
        "deep/a/b/c/d/e/f/g",
        "A folder with a rather long name that goes on and on"};
    uint32_t seed = 1;
    auto add = [&](const std::string& name, size_t size) { t.files[name] = pattern(size, seed++); };
    add("empty.bin", 0);
    add("one.bin", 1);
    add("README.TXT", 100);
    add("readme-lower.txt", 200);
    add("MixedCase.Txt", 300);
    add("cluster.bin", cluster_bytes);
    add("cluster-plus-one.bin", cluster_bytes + 1);
    add("clusters.bin", cluster_bytes * 7 + 123);
    add("big.bin", big_size);
    add("docs/Größe und Maße.txt", 777);
    add("docs/Übersicht/日本語のファイル名.dat", 4096);
    add("docs/Übersicht/Ελληνικά.txt", 33);
    add("docs/emoji 🎉 party.txt", 12);
    add("deep/a/b/c/d/e/f/g/leaf.txt", 1234);
    std::string long_name(200, 'x');
    add("A folder with a rather long name that goes on and on/" + long_name + ".bin", 2000);
    add("A folder with a rather long name that goes on and on/name with spaces and.dots.tar.gz", 5);
    return t;
}

} // namespace fat_test
