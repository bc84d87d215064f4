#pragma once

// Test drive, volume set-up and file tree helpers for the FAT layer's tests.

#include "ff.h"
#include "ff_disk.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fat_test {

namespace stdfs = std::filesystem;

// The fixed board time the tests' get_fattime() reports: 2024-05-17 12:34:56.
constexpr DWORD TestTime = (44u << 25) | (5u << 21) | (17u << 16) | (12u << 11) | (34u << 5) | 28u;

// A drive backed by a sparse image file, attached as physical drive 0 for its lifetime.
class ImageDisk {
  public:
    struct Request {
        bool write;
        LBA_t sector;
        UINT count;
        const void* buff;
    };

    // Creates (or empties) the image with the given number of 512-byte sectors.
    ImageDisk(const stdfs::path& path, uint64_t sectors);
    // Uses an existing image.
    explicit ImageDisk(const stdfs::path& path);
    ~ImageDisk();
    ImageDisk(const ImageDisk&) = delete;
    ImageDisk& operator=(const ImageDisk&) = delete;

    LBA_t sectors() const { return sectors_; }
    const stdfs::path& path() const { return path_; }
    std::vector<uint8_t> read(uint64_t sector, uint32_t count) const;
    void write(uint64_t sector, const std::vector<uint8_t>& data);
    // The drive's own transfers, straight between the caller's buffer and the image; false
    // when the image gave or took fewer bytes.
    bool read_into(uint64_t sector, uint32_t count, void* out) const;
    bool write_from(uint64_t sector, uint32_t count, const void* in);

    DSTATUS status = 0;   // what status and initialize report
    DWORD block_size = 1; // GET_BLOCK_SIZE
    // Returns true to fail a request (write, first sector, count).
    std::function<bool(bool, LBA_t, UINT)> fail;
    bool logging = false;
    std::vector<Request> log;
    uint64_t out_of_range = 0; // requests that reached past the end of the drive
    uint64_t requests = 0;

    static ImageDisk* current;

  private:
    void open_fd();
    stdfs::path path_;
    LBA_t sectors_ = 0;
    int fd_ = -1;
};

// Unregisters both volumes when it goes out of scope. Declared after the FATFS objects of a
// test, it ends every registration before they go, also when an assertion leaves early.
struct VolumeGuard {
    ~VolumeGuard() {
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
    }
};

class TempDir {
  public:
    TempDir();
    ~TempDir();
    const stdfs::path& path() const { return path_; }
    stdfs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    stdfs::path path_;
};

// Work area for f_mkfs / f_fdisk.
struct Work {
    BYTE bytes[FATFS_SECTOR_SIZE * 8];
};

// Partitions the drive into the given sizes (f_fdisk semantics) and formats each partition.
FRESULT make_volumes(const std::vector<LBA_t>& sizes, const MKFS_PARM& opt);

// Start and size (sectors) of MBR partition index (0-based) of an image.
struct Partition {
    uint64_t start;
    uint64_t count;
    uint8_t type;
};
Partition partition_of(const stdfs::path& image, int index);
// Writes an MBR with the given partitions (type 0x0C) into an existing image.
void write_mbr(const stdfs::path& image, const std::vector<Partition>& parts);
// Copies one partition into a file of its own (sparse), for tools that want a bare volume.
void extract_partition(const stdfs::path& image, const Partition& p, const stdfs::path& out);

// A shell command's exit status and its combined output.
struct Shell {
    int status;
    std::string output;
};
Shell sh(const std::string& command);
std::string quote(const std::string& s);

// A file tree: folders (paths relative to a root, "/"-separated) and files with their bytes.
struct Tree {
    std::set<std::string> dirs;
    std::map<std::string, std::vector<uint8_t>> files;
    bool operator==(const Tree&) const = default;
};
std::vector<uint8_t> pattern(size_t size, uint32_t seed);
// Writes tree under the layer path prefix ("1:" or "1:/sub").
void put_tree(const std::string& prefix, const Tree& tree);
// Reads everything under a layer folder path; ADD_FAILURE on any error.
Tree get_tree(const std::string& prefix);
Tree host_tree(const stdfs::path& root);
void write_host_tree(const stdfs::path& root, const Tree& tree);
// A tree that exercises names and sizes: deep folders, long and non-ASCII names, files of 0 and
// 1 bytes, one cluster, several clusters, and one of big_size bytes.
Tree sample_tree(uint32_t cluster_bytes, size_t big_size);

std::vector<uint8_t> read_whole(const std::string& path);
FRESULT write_whole(const std::string& path, const std::vector<uint8_t>& data);

} // namespace fat_test
