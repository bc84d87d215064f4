#pragma once
// --frames DIR: a PNG of each panel as its chip model shows it, written whenever what the panel
// shows changes, named by the panel and the virtual time (back-000012345ms.png); and a contact
// sheet of both panels side by side at the update's key moments (the first screen, each stage
// change, 100 %, the error), each as the panels first show it after the moment.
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
    // New complete log lines since the last call: a key moment among them takes the panels'
    // next pictures into the sheet.
    void follow_log(const std::string& lines);
    // contact-sheet.png, one row a key moment. False when it cannot be written or is empty.
    bool write_sheet() const;

  private:
    bool write_if_changed(
        bool* changed,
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
    struct Moment {
        std::vector<uint8_t> back, front;
    };
    std::vector<Moment> sheet_;
    bool moment_pending_ = true; // the first screen is one
    int stage_ = -1;
    bool full_ = false, failed_ = false;
};

} // namespace vornish_sim
