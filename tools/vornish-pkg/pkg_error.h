#pragma once
// A failure the user can act on. The commands throw it with the whole message; main prints it
// and exits non-zero.
#include <stdexcept>
#include <string>

namespace vornish_pkg {

struct PkgError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command stopped on SIGINT or SIGTERM, after undoing what it had begun.
struct PkgInterrupted : PkgError {
    PkgInterrupted() : PkgError("interrupted") {}
};

} // namespace vornish_pkg
