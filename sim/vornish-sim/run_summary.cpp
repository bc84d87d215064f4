#include "run_summary.h"

#include <cstdlib>
#include <sstream>

namespace vornish_sim {

namespace {

// The message of a log line under `tag` ("" when the line is another tag's).
bool message_of(const std::string& line, const std::string& tag, std::string* message) {
    const std::string marker = "][" + tag + "] \x1b[0m";
    size_t at = line.find(marker);
    if (at == std::string::npos)
        return false;
    *message = line.substr(at + marker.size());
    return true;
}

// "<text><separator><percent>%": the text and the percentage.
bool split_percent(
    const std::string& message, const std::string& separator, std::string* text, int* percent) {
    size_t at = message.rfind(separator);
    if (at == std::string::npos)
        return false;
    *text = message.substr(0, at);
    *percent = std::atoi(message.c_str() + at + separator.size());
    return true;
}

} // namespace

UpdateSummary summarize_log(const std::string& log) {
    UpdateSummary summary;
    std::istringstream in(log);
    std::string message;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (summary.crash.empty() && line.find("[CRASH]") != std::string::npos) {
            summary.crash = line.substr(line.find("[CRASH]"));
        } else if (message_of(line, "UpdWorker", &message) && message.rfind("Stage ", 0) == 0) {
            summary.stage = std::atoi(message.c_str() + 6);
        } else if (message_of(line, "UpdaterSrv", &message)) {
            if (message.rfind("Error: ", 0) == 0) {
                summary.failed = split_percent(
                    message.substr(7), ", failed at ", &summary.status, &summary.overall);
            } else {
                split_percent(message, ", update progress: ", &summary.status, &summary.overall);
            }
        }
    }
    return summary;
}

} // namespace vornish_sim
