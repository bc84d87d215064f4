#pragma once
// Whole-file reads and writes on the host, with the reason in the error.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vornish_pkg {

// The bytes of a regular file; PkgError naming `what` (e.g. "--stage") when it cannot be read.
std::vector<uint8_t> read_host_file(const std::filesystem::path& path, const std::string& what);

// Writes `data` to `path`, created anew; PkgError on any failure, including a short write.
void write_host_file(const std::filesystem::path& path, const std::vector<uint8_t>& data);

// PkgError unless `path` names a readable regular file.
void require_input_file(const std::filesystem::path& path, const std::string& what);

} // namespace vornish_pkg
