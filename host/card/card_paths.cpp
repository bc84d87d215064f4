// Card paths given on the command line.
#include "card_commands.h"

#include <sstream>
#include <vector>

namespace vornish_card {

bool card_path_normalise(const std::string& path, std::string* normalised, std::string* error) {
    std::vector<std::string> names;
    std::stringstream parts(path);
    std::string name;
    while (std::getline(parts, name, '/')) {
        if (name.empty())
            continue;
        if (name == "." || name == "..") {
            *error = "'" + path + "': \".\" and \"..\" are not allowed in card paths";
            return false;
        }
        names.push_back(name);
    }
    if (path.empty() || path[0] != '/' || names.empty() ||
        (names[0] != "ext" && names[0] != "bkp")) {
        *error = "'" + path + "' is outside /ext and /bkp, the card's two volumes";
        return false;
    }
    normalised->clear();
    for (const std::string& n : names)
        *normalised += "/" + n;
    return true;
}

} // namespace vornish_card
