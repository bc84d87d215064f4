#pragma once
// --fault SPEC: the faults a release engineer asks the simulated board for, one grammar:
//   card-pulled@MS            the card leaves the slot at MS milliseconds of virtual time
//   card-silent@MS            the card stops answering commands at MS
//   siwx917-silent:PROMPT     the SiWx917's boot loader never sends PROMPT (banner, menu,
//                             speed-list, leader, speed-confirmed, menu-again, slot-prompt,
//                             send-prompt, ack, installing, result)
//   siwx917-install-fails     every install ends in "Upgradation Failed"
//   battery:PERCENT           the battery's charge at power-on, 0 to 100
#include <cstdint>
#include <string>

#include "siwx917/siwx917.h"

namespace vornish_sim {

struct FaultSpec {
    enum Kind { CardPulled, CardSilent, Siwx917Silent, Siwx917InstallFails, Battery };
    Kind kind = CardPulled;
    uint64_t at_ms = 0;                                     // card faults
    sim::Siwx917Prompt prompt = sim::Siwx917Prompt::Banner; // Siwx917Silent
    unsigned percent = 0;                                   // Battery
};

// Parses one SPEC; false with `*error` saying what is wrong and what is accepted.
bool fault_spec_parse(const std::string& text, FaultSpec* fault, std::string* error);

// The grammar above, for --help.
extern const char kFaultSpecHelp[];

} // namespace vornish_sim
