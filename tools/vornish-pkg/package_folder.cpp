/*
 * Resolves a package folder given by the user into its host path, its paths on the card and its
 * size, which install and verify both build on.
 */
#include "package_folder.h"

#include "package_build.h"
#include "pkg_error.h"

namespace fs = std::filesystem;

namespace vornish_pkg {

namespace {

// The device reads at most this many bytes of the pointer file.
constexpr size_t kPointerMax = 255;

} // namespace

PackageFolder package_folder_of(const std::string& dir) {
    std::error_code ec;
    // The canonical form drops "..", links and a trailing slash, so filename() below gives the
    // real folder's name even for "pkg/".
    fs::path host = fs::canonical(dir, ec);
    if (ec || !fs::is_directory(host))
        throw PkgError("'" + dir + "' is not a package folder");
    if (!fs::is_regular_file(host / kManifestFile)) {
        throw PkgError(
            "'" + dir + "' is not a package: it has no " + kManifestFile +
            " (make one with vornish-pkg build)");
    }
    PackageFolder folder;
    folder.host = host;
    folder.card = "/ext/update/" + host.filename().string();
    folder.manifest = folder.card + "/" + kManifestFile;
    // "/ext/update/" and "/update.json" take 12 bytes each, so a folder name may have up to 231
    // bytes: 12 + 231 + 12 = 255.
    if (folder.manifest.size() > kPointerMax) {
        throw PkgError(
            "the package folder's name is too long: the device reads at most " +
            std::to_string(kPointerMax) + " bytes of the manifest path " + folder.manifest);
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(host, ec)) {
        if (entry.is_regular_file())
            folder.bytes += entry.file_size();
    }
    if (ec)
        throw PkgError("cannot read '" + dir + "': " + ec.message());
    return folder;
}

} // namespace vornish_pkg
