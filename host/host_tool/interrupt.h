#pragma once
// Ctrl-C and termination requests, turned into a flag the commands look at between steps, so
// that a file in progress is finished or undone and the card is left consistent.
namespace host_tool {

// The exit status of a command that stopped on a signal, as a shell reports it.
inline constexpr int kInterruptedStatus = 130;

// Installs the handlers of SIGINT and SIGTERM; from then on they only set the flag.
void interrupt_watch();
// True once either signal arrived.
bool interrupt_requested();

} // namespace host_tool
