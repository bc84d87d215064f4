#pragma once
// MD5 of a file's contents as 32 lower-case hexadecimal digits (OpenSSL's EVP interface).
#include <filesystem>
#include <string>

namespace vornish_pkg {

std::string md5_hex_of_file(const std::filesystem::path& path);

} // namespace vornish_pkg
