/*
 * Reads and writes whole files in binary mode, turning failures into PkgError messages that name
 * the path. Reading goes through require_input_file() first, so a missing path or a folder is
 * reported as such before any bytes are read.
 */
#include "host_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "pkg_error.h"

namespace fs = std::filesystem;

namespace vornish_pkg {

void require_input_file(const fs::path& path, const std::string& what) {
    std::error_code ec;
    // Follows symbolic links, so a link to a regular file is accepted.
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        throw PkgError(what + ": no file at '" + path.string() + "'");
    if (!fs::is_regular_file(status))
        throw PkgError(what + ": '" + path.string() + "' is not a regular file");
    // Opened just to test access: the status can be had for a file the user may not read.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw PkgError(what + ": cannot read '" + path.string() + "': " + std::strerror(errno));
}

std::vector<uint8_t> read_host_file(const fs::path& path, const std::string& what) {
    require_input_file(path, what);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data(std::istreambuf_iterator<char>(in), {});
    if (in.bad())
        throw PkgError(what + ": error reading '" + path.string() + "'");
    return data;
}

void write_host_file(const fs::path& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw PkgError("cannot create '" + path.string() + "': " + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
    // Closing flushes the buffered bytes, so a full disk may show up only here; the stream is
    // therefore tested after the close.
    out.close();
    if (!out)
        throw PkgError("cannot write '" + path.string() + "' (disk full?)");
}

} // namespace vornish_pkg
