#pragma once
// A simulated board applying the update package that a card image holds: the storage service,
// the update task (or the whole updater service), the internal flash model and the SiWx917
// model on USART2, with faults that a test injects when the update reaches a chosen point.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display_board.h"
#include "flash_model.h"
#include "machine.h"
#include "sdcard/sd_card.h"
#include "siwx917/siwx917.h"

namespace worker_test {

// Data commands the card has taken: single- and multiple-block reads and writes.
struct CardCommands {
    uint64_t single_reads = 0, multiple_reads = 0, single_writes = 0, multiple_writes = 0;
};

// One call of the progress callback.
struct Report {
    std::string status;
    int percent = 0; // overall
    bool failed = false;
    int stage = -1; // the task's stage and stage percentage (not known in service runs)
    int stage_percent = -1;
    uint64_t ms = 0;   // virtual time of the report (the machine's, which no masked tick misses)
    CardCommands card; // taken so far
};

// One attempt of the worker at a SiWx917 image, as its log tells.
struct SlRun {
    bool stack_image = false;
    int baud_throttle_ratio = -1;
};

// What the SiWx917 model holds after the run.
struct ChipState {
    std::vector<uint8_t> installed[2]; // [1]: the network processor's image, [0]: the application's
    bool running_firmware = false;     // left out of its bootloader, running its firmware
    unsigned bootloader_starts = 0;
    std::vector<SlRun> runs; // the worker's attempts, in order
};

struct UpdateSetup {
    uint16_t flash_size_kb = 4096;
    // The flash's contents file (read at power-on if it exists, written at the end); empty:
    // an erased flash.
    std::string flash_file;
    // Run the updater service's own thread body (its log lines) instead of a recording callback.
    bool service = false;
    // In service runs: called with both displays once each virtual millisecond (at most) while
    // the firmware runs, to follow what the panels show.
    std::function<void(const sim::DisplayBoard&, uint64_t ms)> watch_displays;
    // The run pauses once pause_when holds (checked as the firmware runs), on_pause acts on the
    // board's models, and the run goes on.
    std::function<bool(const std::vector<Report>&)> pause_when;
    std::function<void(sim::SdCard&, sim::FlashModel&, sim::Siwx917&)> on_pause;
    std::function<void(sim::Siwx917&)> chip_setup; // faults or timing of the SiWx917 model
    uint64_t limit_ms = 20 * 60 * 1000;
    // Power is cut at this virtual time (0: never): the run stops there and the board is gone,
    // the card keeping the blocks whose writes completed, the flash an operation in progress
    // partly done, the SiWx917 a slot being uploaded or installed unvalidated.
    uint64_t cut_at_ms = 0;
    // The SiWx917's own flash at power-on (none: a chip that never held an image).
    std::optional<sim::Siwx917State> chip_state;
    std::string bkpsram_file;       // kept across runs when set
    bool charge_computation = true; // off: only register accesses and waits cost virtual time
};

struct UpdateOutcome {
    sim::RunResult result = sim::RunResult::TimeLimit;
    bool reset_requested = false;
    std::vector<Report> reports;
    std::string log;
    std::vector<uint8_t> flash;
    uint64_t virtual_ms = 0;
    ChipState chip;
    sim::Siwx917State chip_memory; // the SiWx917's own flash as the run left it
    size_t peak_heap = 0;          // firmware heap in use at its highest, headers included
    uint64_t card_blocks_read = 0; // 512-byte blocks the card moved
    uint64_t card_blocks_written = 0;
    uint64_t card_program_us = 0; // the card's programming of the blocks written
    // The card's programming after each multiple-block write that CMD12 ended.
    uint64_t card_stop_program_us = 0;
    CardCommands card_commands;
    uint64_t flash_erases = 0, flash_bursts = 0, flash_quad_words = 0;
    // Virtual time charged for the firmware's plain computation.
    double computation_s = 0;

    // The last report ("" when none).
    std::string last_status() const { return reports.empty() ? "" : reports.back().status; }
    // The board's log lines under a tag, one a line.
    std::string messages(const std::string& tag) const;
    bool crashed() const { return log.find("[CRASH]") != std::string::npos; }
};

// Boots a board whose card is the image file, runs the update on it until the board resets,
// idles, halts or reaches the limit; the image is left as the firmware left it.
UpdateOutcome run_update(const std::string& card_image, const UpdateSetup& setup = {});

// The card's /ext tree as the firmware's storage service reads it, folders as "a/" (a board of
// its own).
std::map<std::string, std::vector<uint8_t>> read_card_tree(const std::string& card_image);

} // namespace worker_test
