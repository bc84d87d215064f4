#pragma once
// --frames DIR: a PNG of each panel as its chip model shows it, written whenever what the panel
// shows changes, named by the panel and the virtual time (back-000012345ms.png).
#include <cstdint>
#include <string>
#include <vector>

#include "display_board.h"

namespace vornish_sim {

class FrameDump {
  public:
    // Creates the folder when missing; false from ok() when it cannot be made.
    explicit FrameDump(std::string dir);
    bool ok() const { return ok_; }
    // Looks at both panels at virtual time `ms` and writes those that changed since the last
    // look. False when a file cannot be written.
    bool sample(const sim::DisplayBoard& displays, uint64_t ms);

  private:
    bool write_if_changed(
        const char* panel,
        const std::vector<uint8_t>& image,
        std::vector<uint8_t>& last,
        unsigned w,
        unsigned h,
        bool colour,
        uint64_t ms);

    std::string dir_;
    bool ok_ = false;
    std::vector<uint8_t> back_, front_;
};

} // namespace vornish_sim
