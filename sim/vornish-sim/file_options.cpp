#include "file_options.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vornish_sim {

std::string memory_file_problem(const std::string& path, uint64_t bytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return path + ": " + std::strerror(errno);
        std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (folder.empty())
            folder = ".";
        if (::access(folder.c_str(), W_OK) != 0)
            return path + ": cannot be made: " + folder.string() + ": " + std::strerror(errno);
        return "";
    }
    if (S_ISDIR(info.st_mode))
        return path + ": is a folder; name a file";
    if (!S_ISREG(info.st_mode))
        return path + ": not a regular file";
    if ((uint64_t)info.st_size > bytes) {
        return path + ": " + std::to_string(info.st_size) + " bytes, more than the " +
               std::to_string(bytes) + " it keeps; refusing to cut it (is it the right file?)";
    }
    if (::access(path.c_str(), W_OK) != 0)
        return path + ": " + std::strerror(errno);
    return "";
}

} // namespace vornish_sim
