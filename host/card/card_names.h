#pragma once
// What the card's exFAT volumes can hold as a name, judged on the host before anything is
// written, and the key under which two names are one on the card (which ignores case).
#include <string>

namespace vornish_card {

// Empty when the card stores `name` exactly as given; else why it cannot ("ends with a dot or
// a blank, which the card drops", ...).
std::string card_name_problem(const std::string& name);

// Names with equal keys name the same entry on the card. Only for names without a problem.
std::string card_name_key(const std::string& name);

} // namespace vornish_card
