#pragma once
// The two workloads of the disk benchmark, over any file interface: one 64 MiB file, and a tree
// of 2000 small files (0 to 16 KiB) in a few folders. Contents are generated from the file's
// number, so a read-back is checked without keeping the data.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace disk_bench {

constexpr uint64_t kBigFileBytes = 64ull << 20;
constexpr uint32_t kChunk = 32768; // bytes per write or read call
constexpr uint32_t kTreeFiles = 2000;
constexpr uint32_t kTreeFolders = 5;

// A file interface: open for writing (creating) or reading, move bytes, close, make a folder.
struct FileApi {
    std::function<bool(const std::string& path)> mkdir;
    std::function<bool(const std::string& path, bool write)> open;
    std::function<size_t(void* data, size_t size)> read;
    std::function<size_t(const void* data, size_t size)> write;
    std::function<bool()> close;
};

// Relative paths of the tree's folders and files, and each file's size.
std::vector<std::string> tree_folders();
std::string tree_file(uint32_t n);
uint32_t tree_file_size(uint32_t n);
// The bytes of file `n` (the big file is n = kTreeFiles) from `offset` on.
void fill(uint32_t n, uint64_t offset, uint8_t* data, size_t size);
uint64_t tree_bytes();

// Each returns false when a call failed or read-back data differ. `root` ends with '/'.
bool write_big(const FileApi& api, const std::string& root);
bool read_big(const FileApi& api, const std::string& root);
bool write_tree(const FileApi& api, const std::string& root);
bool read_tree(const FileApi& api, const std::string& root);

// The same content as host files under `dir` (for mcopy), and a check of a copied-out tree.
void make_host_files(const std::string& dir);
bool check_host_files(const std::string& dir);

} // namespace disk_bench
