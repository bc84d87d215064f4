#pragma once
// `vornish-pkg install`: a package onto a card image, ready for the device to apply.
#include <string>

namespace vornish_pkg {

struct InstallOptions {
    bool show_log = false; // print the firmware's log
    bool force = false;    // install a package that fails verify
};

// Checks the package as `verify` does and refuses one with problems unless options.force.
// Then copies the package folder to /ext/update/<folder name>/ on the card image (replacing an
// earlier copy of that name) and writes the pointer file /ext/.sys_update.txt holding the
// manifest's full path, without a line end. Returns 0 on success, 1 after a message on standard
// error. A copy that fails leaves no pointer to it, nor any of the copy.
int install_package(
    const std::string& image, const std::string& dir, const InstallOptions& options);

} // namespace vornish_pkg
