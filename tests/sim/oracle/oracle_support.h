#pragma once
// Host side of the disk-stack oracle tests: the file tree the tests write and expect, the card
// image's partition table, and the outside tools (dosfstools, exfatprogs, mtools).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <ff.h>

namespace oracle {

constexpr uint64_t kSector = 512;

// Folders (without trailing slash) and files with their sizes; content comes from content().
struct Tree {
    std::set<std::string> dirs;
    std::map<std::string, uint64_t> files;
};

// Deep folders, long names, files of 0 bytes, 1 byte, one cluster and many clusters, and a
// file of `big_bytes`.
Tree test_tree(uint32_t cluster_bytes, uint64_t big_bytes);

// Byte `offset` of file `path` as the tests write it.
uint8_t content(const std::string& path, uint64_t offset);
void fill(const std::string& path, uint64_t offset, uint8_t* out, size_t size);

struct Partition {
    uint8_t type;
    uint64_t start; // sectors
    uint64_t sectors;
};
std::vector<Partition> read_mbr(const std::string& image);
// Writes an MBR with the partitions (type, start, sectors).
void write_mbr(const std::string& image, const std::vector<Partition>& partitions);

// Runs a shell command; its exit status (and its output).
int run(const std::string& command, std::string* output = nullptr);
// Copies a partition out of the image into a file of its own (sparse).
std::string extract(const std::string& image, const Partition& p, const std::string& name);
// Makes a file system with mkfs.fat on a partition of the image.
void mkfs_fat(const std::string& image, const Partition& p, int fat_bits);

// mtools on a partition of the image: the recursive listing ("/dir/", "/dir/file") and a file.
std::set<std::string> mtools_list(const std::string& image, const Partition& p);
std::vector<uint8_t>
mtools_get(const std::string& image, const Partition& p, const std::string& path);
// Puts the tree onto a FAT partition with mmd/mcopy.
void mtools_put(const std::string& image, const Partition& p, const Tree& tree);

// The tree as listings show it: "/dir/" for folders, "/file" for files.
std::set<std::string> listing(const Tree& tree);

// A temporary file name that is removed when the object goes.
class TempFile {
  public:
    explicit TempFile(const std::string& stem);
    ~TempFile();
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// ---- On the simulated board, through the FAT layer ----------------------------------------------
// Writes every file of the tree under `volume` ("0:" or "1:"), in chunks of odd sizes.
FRESULT write_tree(const std::string& volume, const Tree& tree);
// Reads the tree back: every listed entry, compared with `expected`; the first difference is
// described in `problem` (empty when there is none).
FRESULT check_tree(const std::string& volume, const Tree& expected, std::string& problem);

} // namespace oracle
