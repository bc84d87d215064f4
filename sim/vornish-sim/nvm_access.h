#pragma once
// The persistent record in backup SRAM, as a debugger or the main firmware would set it before
// the updater boots.

namespace vornish_sim {

// Sets the Debug flag, making a valid record first if backup SRAM holds none.
void nvm_set_debug_flag();

} // namespace vornish_sim
