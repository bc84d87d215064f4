#pragma once
// The simulated board's side of the pieces of plain computation, as the test sets it up.
#include <cstdint>
#include <vector>

// The DfuSe file the board hands to the walk from now on.
void sim_calibration_board_set_dfuse(std::vector<uint8_t> file);
