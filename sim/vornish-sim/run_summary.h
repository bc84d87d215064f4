#pragma once
// What a run of the firmware came to, read from its log as a person at the log UART would:
// the update's last stage and overall percentage (the worker's "Stage" lines and the updater
// service's progress lines), its error text, and a crash report's message.
#include <string>

namespace vornish_sim {

struct UpdateSummary {
    int stage = -1;      // the last stage the worker entered; -1: no update ran
    std::string status;  // the service's last status text (an error's with its #[stage-percent])
    int overall = -1;    // the last overall percentage reported
    bool failed = false; // the update ended in the Error stage
    std::string crash;   // the crash report's first line, when the firmware crashed
    // Why: the firmware's last Error line other than the updater service's own "Error: ..."
    // report ("Ptr open failed: ..." behind "Wrong Updater HW"); "tag: message".
    std::string cause;
};

UpdateSummary summarize_log(const std::string& log);

// The message of a log line under `tag`; false when the line is another tag's.
bool log_message(const std::string& line, const std::string& tag, std::string* message);

} // namespace vornish_sim
