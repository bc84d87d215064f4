#include "disk_workload.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace disk_bench {

namespace {

bool move_file(const FileApi& api, const std::string& path, uint32_t n, uint64_t size, bool write) {
    if (!api.open(path, write))
        return false;
    std::vector<uint8_t> expected(kChunk), got(kChunk);
    bool ok = true;
    for (uint64_t at = 0; at < size && ok; at += kChunk) {
        size_t part = (size_t)std::min<uint64_t>(kChunk, size - at);
        fill(n, at, expected.data(), part);
        if (write)
            ok = api.write(expected.data(), part) == part;
        else
            ok = api.read(got.data(), part) == part &&
                 std::memcmp(got.data(), expected.data(), part) == 0;
    }
    return api.close() && ok;
}

} // namespace

std::vector<std::string> tree_folders() {
    std::vector<std::string> folders;
    for (uint32_t f = 0; f < kTreeFolders; f++)
        folders.push_back("tree/folder" + std::to_string(f));
    return folders;
}

std::string tree_file(uint32_t n) {
    return tree_folders()[n % kTreeFolders] + "/file" + std::to_string(n) + ".dat";
}

uint32_t tree_file_size(uint32_t n) {
    return (uint32_t)((n * 2654435761u) % (16 * 1024 + 1));
}

void fill(uint32_t n, uint64_t offset, uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        uint64_t x = (offset + i) * 0x9E3779B97F4A7C15ull + n;
        data[i] = (uint8_t)((x ^ (x >> 29)) >> 11);
    }
}

uint64_t tree_bytes() {
    uint64_t total = 0;
    for (uint32_t n = 0; n < kTreeFiles; n++)
        total += tree_file_size(n);
    return total;
}

bool write_big(const FileApi& api, const std::string& root) {
    return move_file(api, root + "big.bin", kTreeFiles, kBigFileBytes, true);
}

bool read_big(const FileApi& api, const std::string& root) {
    return move_file(api, root + "big.bin", kTreeFiles, kBigFileBytes, false);
}

bool write_tree(const FileApi& api, const std::string& root) {
    if (!api.mkdir(root + "tree"))
        return false;
    for (const std::string& folder : tree_folders())
        if (!api.mkdir(root + folder))
            return false;
    for (uint32_t n = 0; n < kTreeFiles; n++)
        if (!move_file(api, root + tree_file(n), n, tree_file_size(n), true))
            return false;
    return true;
}

bool read_tree(const FileApi& api, const std::string& root) {
    for (uint32_t n = 0; n < kTreeFiles; n++)
        if (!move_file(api, root + tree_file(n), n, tree_file_size(n), false))
            return false;
    return true;
}

void make_host_files(const std::string& dir) {
    namespace fs = std::filesystem;
    for (const std::string& folder : tree_folders())
        fs::create_directories(fs::path(dir) / folder);
    std::vector<uint8_t> data(kChunk);
    auto put = [&](const std::string& name, uint32_t n, uint64_t size) {
        std::ofstream out(fs::path(dir) / name, std::ios::binary);
        for (uint64_t at = 0; at < size; at += kChunk) {
            size_t part = (size_t)std::min<uint64_t>(kChunk, size - at);
            fill(n, at, data.data(), part);
            out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)part);
        }
    };
    put("big.bin", kTreeFiles, kBigFileBytes);
    for (uint32_t n = 0; n < kTreeFiles; n++)
        put(tree_file(n), n, tree_file_size(n));
}

bool check_host_files(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<uint8_t> expected(kChunk), got(kChunk);
    auto same = [&](const std::string& name, uint32_t n, uint64_t size) {
        std::ifstream in(fs::path(dir) / name, std::ios::binary);
        if (!in || fs::file_size(fs::path(dir) / name) != size)
            return false;
        for (uint64_t at = 0; at < size; at += kChunk) {
            size_t part = (size_t)std::min<uint64_t>(kChunk, size - at);
            fill(n, at, expected.data(), part);
            in.read(reinterpret_cast<char*>(got.data()), (std::streamsize)part);
            if (std::memcmp(got.data(), expected.data(), part) != 0)
                return false;
        }
        return true;
    };
    if (!same("big.bin", kTreeFiles, kBigFileBytes))
        return false;
    for (uint32_t n = 0; n < kTreeFiles; n++)
        if (!same(tree_file(n), n, tree_file_size(n)))
            return false;
    return true;
}

} // namespace disk_bench
