#include "package_card.h"

#include <cstdlib>
#include <filesystem>

namespace vornish_sim {

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool package_card(const std::string& image, const std::string& package_dir) {
    if (!std::filesystem::exists(image)) {
        std::string create = shell_quoted(VORNISH_CARD_EXE) + " create " + shell_quoted(image) +
                             " --size 1G >/dev/null";
        if (std::system(create.c_str()) != 0)
            return false;
    }
    std::string install = shell_quoted(VORNISH_PKG_EXE) + " install " + shell_quoted(image) + " " +
                          shell_quoted(package_dir) + " >/dev/null";
    return std::system(install.c_str()) == 0;
}

} // namespace vornish_sim
