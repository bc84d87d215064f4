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
};

UpdateSummary summarize_log(const std::string& log);

} // namespace vornish_sim
