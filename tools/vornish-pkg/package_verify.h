#pragma once
// `vornish-pkg verify`: the package as the device would see it.
#include <string>

namespace vornish_pkg {

// Puts the package folder on a temporary card under /ext/update/<folder name>/, runs the
// firmware's checks over it on a simulated board (verify_checks.h) and prints each check with
// the device's Error and Warn lines. Returns 0 when the device would find no problem, else 1;
// PkgError when the package cannot be checked at all. show_log prints the whole firmware log.
int verify_package(const std::string& dir, bool show_log);

} // namespace vornish_pkg
