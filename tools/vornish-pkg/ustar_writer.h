#pragma once
// A POSIX ustar archive written through libarchive: folders and regular files only, owner root,
// fixed modes and one modification time for every entry, so that the same tree gives the same
// archive.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct archive;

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

    ~UstarWriter();
    UstarWriter(const UstarWriter&) = delete;
    UstarWriter& operator=(const UstarWriter&) = delete;

  private:
    void header(const std::string& name, bool directory, uint64_t size);
    void write_data(const void* data, size_t size);
    [[noreturn]] void fail(const std::string& what);

    std::filesystem::path path_;
    struct archive* archive_;
    uint32_t mtime_;
};

} // namespace vornish_pkg
