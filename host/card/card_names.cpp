#include "card_names.h"

#include <cwctype>
#include <vector>

namespace vornish_card {

namespace {

constexpr size_t kMaxUtf16Units = 255;

// The code points of UTF-8 text, or false when it is not valid UTF-8.
bool decode_utf8(const std::string& text, std::vector<char32_t>* out) {
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = (unsigned char)text[i];
        size_t length = lead < 0x80         ? 1
                        : (lead >> 5) == 6  ? 2
                        : (lead >> 4) == 14 ? 3
                        : (lead >> 3) == 30 ? 4
                                            : 0;
        if (length == 0 || i + length > text.size())
            return false;
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; k++) {
            unsigned char next = (unsigned char)text[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (next & 0x3F);
        }
        static const char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out->push_back(cp);
        i += length;
    }
    return true;
}

} // namespace

std::string card_name_problem(const std::string& name) {
    std::vector<char32_t> points;
    if (!decode_utf8(name, &points))
        return "is not valid UTF-8, which the card's names are";
    size_t units = 0;
    for (char32_t cp : points) {
        if (cp < 0x20 || cp == 0x7F)
            return "holds a control character, which the card cannot store";
        if (std::u32string(U"\"*:<>?\\|").find(cp) != std::u32string::npos)
            return std::string("holds '") + (char)cp + "', which the card cannot store in a name";
        units += cp > 0xFFFF ? 2 : 1;
    }
    if (units > kMaxUtf16Units)
        return "is longer than the card's 255 characters";
    if (name.back() == '.' || name.back() == ' ')
        return "ends with a dot or a blank, which the card drops";
    return "";
}

std::string card_name_key(const std::string& name) {
    std::vector<char32_t> points;
    decode_utf8(name, &points);
    std::string key;
    for (char32_t cp : points) {
        char32_t up = cp < 0x80 ? (char32_t)std::toupper((int)cp) : (char32_t)std::towupper(cp);
        key += std::to_string((uint32_t)up) + ",";
    }
    return key;
}

} // namespace vornish_card
