#pragma once
// One run of the firmware on the simulated board, as vornish-sim and its power-cut campaigns
// need it: the board built again at each reset the firmware asks for when it reloads its option
// bytes, faults applied, the update's stages timed in virtual time with their physical limits,
// a power cut at a chosen cycle, and checkpoints at which a caller may take over (a campaign
// forks there).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fault_spec.h"
#include "flash_model.h"
#include "sdcard/block_store.h"
#include "siwx917/siwx917_state.h"

namespace vornish_sim {

class FrameDump;

enum class RunOutcome {
    Applied,     // the update succeeded and the firmware asked for the reset
    Failed,      // the update ended in the Error stage, shown on both panels
    NoOutcome,   // the time limit came first, or the device idled with no update
    Crash,       // the firmware halted
    PowerCut,    // the power was cut as asked
    Interrupted, // Ctrl-C or a termination request
};

// The exit status of a run that ended so: 0, 1, 3, 4, 5, 130.
int run_outcome_status(RunOutcome outcome);
const char* run_outcome_name(RunOutcome outcome); // "applied", "failed", ...

// One stage of the update as it ran, in virtual time (CPU cycles from power-on).
struct StageRun {
    int stage = 0;
    uint64_t start_cycle = 0, end_cycle = 0;
    // What the hardware needs at least for the stage's work: flash erase and program time, the
    // SiWx917 wire's time for the bytes it carried at its speed, the card bus's time for the
    // blocks it moved. 0 when the stage does none of it.
    double limit_s = 0;
};

// A card block written, for the campaign's cut points.
struct CardWrite {
    uint64_t cycle = 0;
    uint64_t block = 0;
    bool metadata = false;
};

struct RunSpec {
    std::shared_ptr<sim::BlockStore> card; // nullptr: an empty slot
    bool debug = false;
    bool pace = false;
    uint64_t limit_ms = 0;     // 0: no limit
    uint64_t cut_at_cycle = 0; // 0: never
    std::string flash_file, bkpsram_file;
    // Flash and backup SRAM as this process's memories hold them (a campaign's second boot),
    // not as their files or a fresh chip.
    bool keep_memories = false;
    sim::Siwx917State chip; // the SiWx917's own flash at power-on
    std::vector<FaultSpec> faults;
    FrameDump* frames = nullptr;
    std::function<void(const char*, size_t)> echo; // the log UART's bytes as they leave
    // Cycles (ascending) at which `at_checkpoint` is asked whether the power goes there.
    std::vector<uint64_t> checkpoints;
    std::function<bool(uint64_t cycle)> at_checkpoint;
    // Says whether a card block written is file-system metadata (none: all are data).
    std::function<bool(uint64_t block, const uint8_t* data)> is_metadata;
};

struct RunRecord {
    RunOutcome outcome = RunOutcome::NoOutcome;
    std::string log;
    std::vector<StageRun> stages;
    uint64_t cycles = 0;
    uint64_t busy_cycles = 0; // the CPU's own work of every boot: all but the idle waits
    size_t peak_heap = 0;
    std::vector<uint8_t> flash; // the contents as the run left them
    sim::Siwx917State chip;
    std::vector<sim::FlashOperation> flash_operations; // cycles from power-on
    std::vector<CardWrite> card_writes;
    // What a power cut came under: "flash erase", "flash program", "option bytes write" in
    // progress, or "" for none of them.
    std::string cut_under;
    bool frames_ok = true;
};

// Runs the firmware from power-on until an outcome. Throws what a card image throws when the
// host cannot read or write it.
RunRecord run_board(const RunSpec& spec);

} // namespace vornish_sim
