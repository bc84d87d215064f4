/*
 * Compresses one file in memory, puts the container header in front and publishes the result under
 * a name that must be unused. The sizes and the output name are checked before the input is read,
 * and the data reaches the final name only after it has been written in full to a neighbouring
 * ".partial" file.
 */
#include "hsds_container.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>

#include <heatshrink_encoder.h>

#include "host_files.h"
#include "pkg_error.h"

namespace fs = std::filesystem;

namespace vornish_pkg {

void compress_file(
    const std::string& in, const std::string& out, int window_sz2, int lookahead_sz2) {
    if (window_sz2 < hs_encoder::WindowSz2Min || window_sz2 > hs_encoder::WindowSz2Max) {
        throw PkgError("-w " + std::to_string(window_sz2) + ": the window must be 4 to 15 (bits)");
    }
    // The upper limit depends on the window: with a window of 13, the lookahead may be 3 to 12.
    if (lookahead_sz2 < hs_encoder::LookaheadSz2Min || lookahead_sz2 >= window_sz2) {
        throw PkgError(
            "-l " + std::to_string(lookahead_sz2) + ": the lookahead must be 3 to " +
            std::to_string(window_sz2 - 1) + " (less than the window)");
    }
    std::error_code ec;
    // symlink_status() doesn't follow links, so even a dangling link at the output name counts as
    // existing.
    if (fs::exists(fs::symlink_status(out, ec)))
        throw PkgError("'" + out + "' exists; remove it first or choose another name");
    std::vector<uint8_t> input = read_host_file(in, "compress");
    std::vector<uint8_t> container = {
        'H', 'S', 'D', 'S', 1, (uint8_t)window_sz2, (uint8_t)lookahead_sz2};
    std::vector<uint8_t> stream = hs_encoder::encode(input, window_sz2, lookahead_sz2);
    container.insert(container.end(), stream.begin(), stream.end());

    // Through a temporary file beside the output, so that a failed write leaves nothing; the
    // link into place fails rather than replace a file that appeared meanwhile.
    fs::path target = fs::absolute(out);
    // The same folder means the same filesystem, which a hard link needs.
    fs::path partial = target;
    partial += ".partial";
    try {
        write_host_file(partial, container);
    } catch (const PkgError&) {
        std::error_code ec;
        fs::remove(partial, ec);
        throw;
    }
    // errno is saved at once, before the removal below can change it. After a successful link the
    // file has two names, so removing the partial one leaves the output in place; after a failure
    // it clears the leftover.
    int linked = ::link(partial.c_str(), target.c_str()) == 0 ? 0 : errno;
    fs::remove(partial, ec);
    if (linked)
        throw PkgError("cannot write '" + out + "': " + std::strerror(linked));
    std::printf(
        "%s: %zu bytes -> %zu bytes (window %d, lookahead %d)\n",
        out.c_str(),
        input.size(),
        container.size(),
        window_sz2,
        lookahead_sz2);
}

} // namespace vornish_pkg
