#include "plain_log.h"

namespace vornish_sim {

std::string PlainLog::feed(const char* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; i++) {
        char c = data[i];
        if (in_escape_) {
            // ESC [ parameters ... final byte (a letter)
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                in_escape_ = false;
            continue;
        }
        if (c == '\x1b') {
            in_escape_ = true;
            continue;
        }
        if (after_cr_ && c != '\n')
            out += '\n';
        after_cr_ = c == '\r';
        if (!after_cr_)
            out += c;
    }
    return out;
}

} // namespace vornish_sim
