// The simulated board's counter of work for the pieces of plain computation: its cycles, with
// the work done so far charged first.
#include "calibration/cpu_workloads.h"

#include "cpu.h"

extern "C" uint32_t cpu_workloads_board_count(void) {
    sim::Cpu& cpu = *sim::Cpu::current();
    cpu.charge_work();
    return (uint32_t)cpu.cycles();
}
