#pragma once
// `vornish-pkg install`: a package onto a card image, ready for the device to apply.
#include <string>

namespace vornish_pkg {

// Copies the package folder to /ext/update/<folder name>/ on the card image (replacing an
// earlier copy of that name) and writes the pointer file /ext/.sys_update.txt holding the
// manifest's full path, without a line end. Returns 0 on success, 1 after a message on standard
// error. A copy that fails leaves no pointer to it. show_log prints the firmware's log.
int install_package(const std::string& image, const std::string& dir, bool show_log);

} // namespace vornish_pkg
