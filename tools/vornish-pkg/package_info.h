#pragma once
// `vornish-pkg info`: what a package folder holds, read on the host.
#include <string>

namespace vornish_pkg {

// Prints the manifest's version, target and name, the stage groups the device will run, and
// every file the manifest names with its size and CRC-32 (the stage's beside the manifest's
// value), then any file of the folder the manifest does not name. Returns 0, or 1 when the
// manifest cannot be read as JSON or names a file that is missing; PkgError for a folder that
// is not a package.
int print_package_info(const std::string& dir);

} // namespace vornish_pkg
