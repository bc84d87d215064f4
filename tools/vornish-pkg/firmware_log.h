#pragma once
// The firmware's log as the simulated board captured it, split into its lines.
#include <string>
#include <vector>

namespace vornish_pkg {

struct FirmwareLogLine {
    char level = ' '; // 'E', 'W', 'I', 'D', 'T'
    std::string tag;
    std::string message;
};

// Lines of the form "<tick> <colour>[<level>][<tag>] \033[0m<message>\r\n"; anything else
// (crash reports, raw output) becomes a line of level ' ' with the whole text as message.
std::vector<FirmwareLogLine> parse_firmware_log(const std::string& log);

// "[E][Updater] message", as a person reads it.
std::string format_log_line(const FirmwareLogLine& line);

} // namespace vornish_pkg
