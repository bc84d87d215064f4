/*
 * Splits a captured log at "\r\n" and picks the level, tag and message out of each line.
 * parse_line() fills its result only after the whole prefix has matched, so parse_firmware_log()
 * can keep a line that doesn't match as plain text under level ' '. format_log_line() relies on
 * that same level to print such lines unchanged.
 */
#include "firmware_log.h"

#include <cctype>

namespace vornish_pkg {

namespace {

bool parse_line(const std::string& text, FirmwareLogLine* line) {
    size_t pos = 0;
    while (pos < text.size() && std::isdigit((unsigned char)text[pos]))
        pos++;
    if (pos == 0 || pos >= text.size() || text[pos] != ' ')
        return false;
    // Finds the 'm' that ends the colour sequence together with the bracket after it. In "12
    // \033[31m[E][Updater] \033[0mfailed", the level is at open + 2 and the tag starts at open +
    // 5.
    size_t open = text.find("m[", pos);
    if (open == std::string::npos || open + 5 > text.size() || text[open + 3] != ']' ||
        text[open + 4] != '[')
        return false;
    size_t tag_end = text.find(']', open + 5);
    const std::string reset = " \033[0m";
    if (tag_end == std::string::npos || text.compare(tag_end + 1, reset.size(), reset) != 0)
        return false;
    line->level = text[open + 2];
    line->tag = text.substr(open + 5, tag_end - open - 5);
    line->message = text.substr(tag_end + 1 + reset.size());
    return true;
}

} // namespace

std::vector<FirmwareLogLine> parse_firmware_log(const std::string& log) {
    std::vector<FirmwareLogLine> lines;
    size_t start = 0;
    while (start < log.size()) {
        // A last line without "\r\n" runs to the end of the log; `start` then lands past the end
        // and stops the loop.
        size_t end = log.find("\r\n", start);
        if (end == std::string::npos)
            end = log.size();
        std::string text = log.substr(start, end - start);
        start = end + 2;
        FirmwareLogLine line;
        if (!parse_line(text, &line)) {
            line.level = ' ';
            line.message = text;
        }
        // Drops blank lines, but a line with a valid prefix and an empty message is kept.
        if (!text.empty())
            lines.push_back(line);
    }
    return lines;
}

std::string format_log_line(const FirmwareLogLine& line) {
    if (line.level == ' ')
        return line.message;
    return std::string("[") + line.level + "][" + line.tag + "] " + line.message;
}

} // namespace vornish_pkg
