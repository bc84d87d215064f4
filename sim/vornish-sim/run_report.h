#pragma once
// What a run came to, for people and for scripts: the summary lines and the stage table on a
// terminal, and the same as JSON (--json FILE) for a release gate.
#include <cstdint>
#include <string>
#include <vector>

#include "run_board.h"
#include "run_summary.h"

namespace vornish_sim {

struct RunReport {
    RunOutcome outcome = RunOutcome::NoOutcome;
    UpdateSummary update;
    std::vector<StageRun> stages;
    double virtual_s = 0, wall_s = 0;
    size_t peak_heap = 0;
    std::string flash_sha256;
    struct Image {
        std::string type; // "nwp", "mcu"
        unsigned slot = 0;
        bool valid = false;
        std::string sha256;
    };
    std::vector<Image> images;
    // The CPU's busy time: everything but the idle waits (negative: not known).
    double cpu_busy_s = -1;
};

RunReport run_report_of(const RunRecord& record, double wall_s);

// "applied (reset requested)", "update failed in stage 3: ...", ...
std::string run_report_outcome_text(const RunReport& report);
// The summary lines and the stage table, each line ending in "\n".
std::string run_report_text(const RunReport& report);
std::string run_report_json(const RunReport& report);

// The name of an update stage ("FlashWrite"); "Stage<N>" for a number outside the table.
std::string stage_name(int stage);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(const uint8_t* data, size_t size);

// A JSON string literal of `text`.
std::string json_string(const std::string& text);

} // namespace vornish_sim
