#pragma once
// cuts.png of a power-cut campaign: each cut a dot at its virtual time (across) and the stage
// it hit (down, one band a stage, numbered), green when the board recovered, red when it did not;
// the time axis and a key along the bottom.
#include <string>
#include <vector>

namespace vornish_sim {

struct CutDot {
    double time_s = 0;
    int stage = -1; // -1: before the first stage
    bool clean = false;
};

// False when the file cannot be written.
bool cut_picture_write(const std::string& path, const std::vector<CutDot>& dots);

} // namespace vornish_sim
