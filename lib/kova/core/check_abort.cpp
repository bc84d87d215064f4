// The standard library's abort ends in the crash path. (On the simulated board the build renames
// this definition so that only firmware calls reach it.)
#include <kova/core/check.h>

// No standard header here: the host declares abort noexcept, and the simulation must be able to
// unwind a halted firmware thread through this frame when it tears a machine down.
extern "C" void abort(void) {
    kova_crash("AbortHandler");
}
