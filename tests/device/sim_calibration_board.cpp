// The simulated board's side of the pieces of plain computation: its cycles, with the work done
// so far charged first, and the test's DfuSe file straight from host memory.
#include "sim_calibration_board.h"

#include <utility>

#include "calibration/cpu_workloads.h"
#include "cpu.h"

namespace {
std::vector<uint8_t> g_dfuse;
}

void sim_calibration_board_set_dfuse(std::vector<uint8_t> file) {
    g_dfuse = std::move(file);
}

extern "C" uint32_t cpu_workloads_board_count(void) {
    sim::Cpu& cpu = *sim::Cpu::current();
    cpu.charge_work();
    return (uint32_t)cpu.cycles();
}

extern "C" const uint8_t* cpu_workloads_board_dfuse(uint32_t* size) {
    *size = (uint32_t)g_dfuse.size();
    return g_dfuse.data();
}
