#include "fault_spec.h"

#include <array>
#include <utility>

namespace vornish_sim {

namespace {

const std::array<std::pair<const char*, sim::Siwx917Prompt>, 11> kPrompts = {{
    {"banner", sim::Siwx917Prompt::Banner},
    {"menu", sim::Siwx917Prompt::Menu},
    {"speed-list", sim::Siwx917Prompt::SpeedList},
    {"leader", sim::Siwx917Prompt::Leader},
    {"speed-confirmed", sim::Siwx917Prompt::SpeedConfirmed},
    {"menu-again", sim::Siwx917Prompt::MenuAgain},
    {"slot-prompt", sim::Siwx917Prompt::SlotPrompt},
    {"send-prompt", sim::Siwx917Prompt::SendPrompt},
    {"ack", sim::Siwx917Prompt::Ack},
    {"installing", sim::Siwx917Prompt::Installing},
    {"result", sim::Siwx917Prompt::Result},
}};

// A whole decimal number of at most `max`.
bool number(const std::string& text, uint64_t max, uint64_t* value) {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    *value = std::stoull(text);
    return *value <= max;
}

} // namespace

const char kFaultSpecHelp[] =
    "a fault of the board: card-pulled@MS, card-silent@MS (at MS milliseconds of virtual time), "
    "siwx917-silent:PROMPT (banner, menu, speed-list, leader, speed-confirmed, menu-again, "
    "slot-prompt, send-prompt, ack, installing, result), siwx917-install-fails, battery:PERCENT "
    "(the charge at power-on); may be given more than once";

bool fault_spec_parse(const std::string& text, FaultSpec* fault, std::string* error) {
    auto after = [&](const std::string& head) -> const char* {
        return text.compare(0, head.size(), head) == 0 ? text.c_str() + head.size() : nullptr;
    };
    FaultSpec f;
    uint64_t value = 0;
    if (const char* ms = after("card-pulled@")) {
        f.kind = FaultSpec::CardPulled;
        if (!number(ms, UINT32_MAX, &f.at_ms))
            return *error = "'" + text + "': wants card-pulled@MS, MS whole milliseconds", false;
    } else if (const char* ms = after("card-silent@")) {
        f.kind = FaultSpec::CardSilent;
        if (!number(ms, UINT32_MAX, &f.at_ms))
            return *error = "'" + text + "': wants card-silent@MS, MS whole milliseconds", false;
    } else if (const char* prompt = after("siwx917-silent:")) {
        f.kind = FaultSpec::Siwx917Silent;
        bool known = false;
        for (const auto& [name, which] : kPrompts) {
            if (name == std::string(prompt)) {
                f.prompt = which;
                known = true;
            }
        }
        if (!known)
            return *error = "'" + text + "': no such prompt; " + kFaultSpecHelp, false;
    } else if (text == "siwx917-install-fails") {
        f.kind = FaultSpec::Siwx917InstallFails;
    } else if (const char* percent = after("battery:")) {
        f.kind = FaultSpec::Battery;
        if (!number(percent, 100, &value))
            return *error = "'" + text + "': wants battery:PERCENT, 0 to 100", false;
        f.percent = (unsigned)value;
    } else {
        return *error = "'" + text + "': not a fault; " + kFaultSpecHelp, false;
    }
    *fault = f;
    return true;
}

} // namespace vornish_sim
