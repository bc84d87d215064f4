#pragma once
// The RTC calendar of the simulated board.
#include <cstdint>

namespace sim {

class Machine;

// The calendar reads start_epoch_s (seconds since 1970, UTC) plus the virtual time elapsed.
// Every machine has one (MachineOptions::rtc_start).
void attach_rtc(Machine& machine, int64_t start_epoch_s);

} // namespace sim
