#pragma once
// A small POSIX ustar writer: folders and regular files only, owner root, fixed modes and one
// modification time for every entry, so that the same tree gives the same archive.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vornish_pkg {

class UstarWriter {
  public:
    // Creates `path` anew; PkgError when it cannot.
    UstarWriter(const std::filesystem::path& path, uint32_t mtime);

    // `name` is the entry's relative path with "/" separators, without a trailing "/".
    // Names longer than 100 bytes are split into the prefix field at a "/"; PkgError for a name
    // that cannot be split so (prefix at most 155 bytes, rest at most 100).
    void add_directory(const std::string& name);
    void add_file(const std::string& name, const std::vector<uint8_t>& data);
    // Copies `size` bytes of `source`; PkgError when the file no longer has exactly that size.
    void add_file(const std::string& name, const std::filesystem::path& source, uint64_t size);

    // The end-of-archive record; PkgError when the archive could not be written whole.
    void finish();

  private:
    void header(const std::string& name, char type, uint64_t size);
    void pad_to_block(uint64_t size);
    void check_stream();

    std::filesystem::path path_;
    std::ofstream out_;
    uint32_t mtime_;
};

} // namespace vornish_pkg
