#pragma once
// A card's state as a campaign compares it: the /ext tree as the firmware's own storage service
// reads it (each file's SHA-256, folders as "name/"), and whether fsck.exfat finds the /ext
// volume clean.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "card_image.h"

namespace vornish_sim {

using CardTree = std::map<std::string, std::string>;

// False when the firmware could not read the tree (a volume that does not mount).
bool card_tree(const host_tool::CardImage& image, CardTree* tree);

// fsck.exfat -n over the /ext partition of `image` as its store holds it: the blocks the file
// holds data in and those in `written`, copied into a sparse scratch file in `scratch_dir`.
// "" when clean, else fsck's first lines.
std::string card_fsck_ext(
    const host_tool::CardImage& image,
    const std::set<uint64_t>& written,
    const std::string& scratch_dir);

} // namespace vornish_sim
