#pragma once
// --frames DIR: a PNG of each panel exactly as its chip model shows it, written whenever what the
// panel shows changes, named by the panel and the virtual time (back-000012345ms.png); a contact
// sheet of both panels side by side at the update's key moments (the first screen, each stage
// change, 100 %, the error, and the last screen), and a timeline of the update's percentage
// over virtual time with its stages as bands.
//
// The sheet is for people: each row is captioned with its virtual time, stage and percentage,
// shows both panels as they were at one instant, only whole frames (the back panel's memory
// between two frame writes, the front matrix's last completely latched frame), with levels
// stretched so that a dim panel reads as a person in front of it sees it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "display_board.h"

namespace vornish_sim {

class FrameDump {
  public:
    // Creates the folder when missing. A folder that holds another run's pictures is refused
    // unless `replace` (then those pictures, and only they, are removed first): ok() is false and
    // problem() says why.
    FrameDump(std::string dir, bool replace);
    bool ok() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }
    // Looks at both panels at virtual time `ms` and writes those that changed since the last
    // look. False when a file cannot be written.
    bool sample(const sim::DisplayBoard& displays, uint64_t ms);
    // New complete log lines since the last call, at virtual time `ms`: a key moment among them
    // takes the panels' next whole pictures into the sheet.
    void follow_log(const std::string& lines, uint64_t ms);
    // contact-sheet.png and timeline.png. `limits_s` gives, by stage, the least time the stage's
    // work can take on the hardware (marked on the timeline). False when one cannot be written
    // or nothing was seen.
    bool finish(const std::map<int, double>& limits_s = {});

  private:
    struct Row {
        uint64_t ms;
        std::string caption;
        std::vector<uint8_t> back, front;
    };
    struct Band {
        uint64_t start_ms;
        int stage;
    };
    bool write_if_changed(
        bool* changed,
        const char* panel,
        const std::vector<uint8_t>& image,
        std::vector<uint8_t>& last,
        unsigned w,
        unsigned h,
        bool colour,
        uint64_t ms);
    void flag_moment();
    std::string caption(uint64_t ms) const;
    bool write_sheet() const;
    bool write_timeline(const std::map<int, double>& limits_s) const;

    std::string dir_;
    std::string problem_;
    std::vector<uint8_t> back_, front_;             // as last written
    std::vector<uint8_t> whole_back_, whole_front_; // the last whole frames
    uint64_t last_ms_ = 0;
    std::vector<Row> rows_;
    static constexpr uint64_t kSettleMs = 300;
    bool moment_pending_ = true;                      // the first screen is one
    std::vector<uint8_t> moment_back_, moment_front_; // the whole frames when it was flagged
    uint64_t moment_changed_ms_ = UINT64_MAX;         // when a panel first answered it
    uint64_t open_until_ms_ = 0;                      // the last row follows the screens until then
    int stage_ = -1;
    std::string status_;
    int overall_ = -1;
    bool full_ = false, failed_ = false;
    std::vector<Band> bands_;
    std::vector<std::pair<uint64_t, int>> progress_; // (ms, overall %) at each change
};

} // namespace vornish_sim
