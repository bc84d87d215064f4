#include "run_summary.h"

#include <cstdlib>
#include <sstream>

namespace vornish_sim {

namespace {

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

bool log_message(const std::string& line, const std::string& tag, std::string* message) {
    const std::string marker = "][" + tag + "] \x1b[0m";
    size_t at = line.find(marker);
    if (at == std::string::npos)
        return false;
    *message = line.substr(at + marker.size());
    while (!message->empty() && (message->back() == '\n' || message->back() == '\r'))
        message->pop_back();
    return true;
}

UpdateSummary summarize_log(const std::string& log) {
    UpdateSummary summary;
    std::istringstream in(log);
    std::string message;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t error = line.find("[E][");
        size_t tag_end = error == std::string::npos ? error : line.find("] \x1b[0m", error + 4);
        if (tag_end != std::string::npos &&
            line.compare(error + 4, tag_end - error - 4, "UpdaterSrv"))
            summary.cause =
                line.substr(error + 4, tag_end - error - 4) + ": " + line.substr(tag_end + 6);
        if (summary.crash.empty() && line.find("[CRASH]") != std::string::npos) {
            summary.crash = line.substr(line.find("[CRASH]"));
        } else if (log_message(line, "UpdWorker", &message) && message.rfind("Stage ", 0) == 0) {
            summary.stage = std::atoi(message.c_str() + 6);
        } else if (log_message(line, "UpdaterSrv", &message)) {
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
