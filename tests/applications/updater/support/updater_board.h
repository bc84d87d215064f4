#pragma once
// A simulated board with a card, the storage service and the SiWx917 model, for the bootloader
// dialogue's tests and benchmarks.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <system/updater/sl_updater.h>

#include "card_image.h"
#include "firmware_harness.h"
#include "siwx917/siwx917.h"

namespace updater_test {

struct Progress {
    SlUpdaterProgressPhase phase;
    uint8_t percent;
    uint64_t ms; // virtual time of the report
};

struct RunOutcome {
    sim::RunResult board = sim::RunResult::TimeLimit;
    std::vector<bool> results; // one per attempt
    std::vector<Progress> progress;
    size_t heap_before = 0, heap_after = 0; // free heap around alloc .. free
    size_t heap_lowest = 0;                 // the least free heap ever, up to heap_after
    uint64_t run_ms = 0;                    // virtual time of the attempts
    bool uart_busy_after = true;            // USART2 still held after the last attempt
};

class UpdaterBoard {
  public:
    UpdaterBoard(sim::Siwx917Config config = {});
    // Puts a file on the card's external volume (host side, before the board runs).
    void put(const std::string& name, const std::vector<uint8_t>& content);
    // Boots the board, starts the storage service and runs sl_updater_run once per throttle in
    // `throttles` (stopping at the first success), then frees the updater.
    RunOutcome
    run(const std::string& path,
        bool stack,
        uint8_t install_timeout_s,
        const std::vector<uint8_t>& throttles,
        uint64_t limit_ms = 600000);

    sim::Siwx917& chip() { return *chip_; }
    test::Board& board() { return board_; }
    const std::string& log() const { return board_.log(); }
    // Read commands (single and multiple block) the card has taken so far.
    uint64_t card_reads() const;

  private:
    storage_test::CardImage card_;
    test::Board board_;
    std::shared_ptr<sim::SdCard> sd_;
    std::unique_ptr<sim::Siwx917> chip_;
};

// Deterministic pseudo-random bytes.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);
// The messages logged under a tag, in order, one per line.
std::string messages(const std::string& log, const std::string& tag);

} // namespace updater_test
