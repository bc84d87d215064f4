#pragma once
// A card image holding an update package, made as a release engineer makes one: with the host
// tools' own commands (vornish-card create, vornish-pkg install).
#include <string>

namespace vornish_sim {

// Installs the package folder on the image, creating a 1 GiB card first when the image is
// missing. False when either tool fails (they have said why on standard error).
bool package_card(const std::string& image, const std::string& package_dir);

// `text` as one shell word.
std::string shell_quoted(const std::string& text);

} // namespace vornish_sim
