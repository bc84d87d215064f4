#pragma once
// A simulated board with a card in SDMMC1's slot, for tests that run the card driver: the body
// runs on the board after the cycle counter is started and the card driver is set up, and the
// card driver's log lines can be read back one by one. Header only, so that the board tests
// (built one file each) can use it.

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <hal/cortex/kova_hal_cortex.h>
#include <hal/sdmmc/kova_hal_sdmmc.h>
#include <kova/core/log.h>
#include <models/sdcard/sd_card.h>
#include <models/sdmmc1.h>

#include "firmware_harness.h"

namespace sdmmc_test {

// One formatted log line: its level letter, tag and message.
struct LogLine {
    char level;
    std::string tag;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* os) {
    *os << line.level << " [" << line.tag << "] " << line.message;
}

// The lines of `tag` in a captured log ("<tick> <colour>[<L>][<tag>] \033[0m<message>\r\n").
inline std::vector<LogLine> log_lines(const std::string& log, const std::string& tag) {
    std::vector<LogLine> lines;
    const std::string marker = "][" + tag + "] \033[0m";
    size_t at = 0;
    while ((at = log.find(marker, at)) != std::string::npos) {
        char level = at >= 1 ? log[at - 1] : '?';
        size_t begin = at + marker.size();
        size_t end = log.find("\r\n", begin);
        lines.push_back({level, tag, log.substr(begin, end - begin)});
        at = end;
    }
    return lines;
}

inline LogLine E(const std::string& message) {
    return {'E', "KovaHalSDMMC", message};
}
inline LogLine D(const std::string& message) {
    return {'D', "KovaHalSDMMC", message};
}

inline sim::SdCardOptions card_options(sim::SdCardKind kind, uint64_t bytes = 64ull << 20) {
    sim::SdCardOptions options;
    options.kind = kind;
    options.capacity_bytes = bytes;
    return options;
}

class CardBoard {
  public:
    explicit CardBoard(std::shared_ptr<sim::SdCard> card, sim::MachineOptions options = {})
        : board_(std::move(options)), card_(card),
          sdmmc_(sim::attach_sdmmc(board_.machine(), card)) {}
    explicit CardBoard(const sim::SdCardOptions& options)
        : CardBoard(std::make_shared<sim::SdCard>(options)) {}

    // Runs `body` on the board's "Test" thread, with the log at `level`; `have_rtos` false sets
    // the driver up as before the kernel runs (transfers poll for their end).
    sim::RunResult
    run(std::function<void()> body,
        KovaLogLevel level = KovaLogLevelInfo,
        uint64_t limit_ms = 600000,
        bool have_rtos = true) {
        return board_.run(
            [body, level, have_rtos] {
                kova_log_set_level(level);
                kova_hal_cortex_init_early();
                kova_hal_sdmmc_init(have_rtos);
                body();
            },
            limit_ms);
    }

    sim::SdCard& card() { return *card_; }
    sim::Sdmmc& sdmmc() { return *sdmmc_; }
    test::Board& board() { return board_; }
    // The driver's lines after its own "Init OK", which run() causes before the body.
    std::vector<LogLine> lines() const {
        std::vector<LogLine> all = log_lines(board_.log(), "KovaHalSDMMC");
        if (!all.empty() && all.front() == LogLine{'I', "KovaHalSDMMC", "Init OK"})
            all.erase(all.begin());
        return all;
    }
    uint64_t commands(uint32_t index) const {
        auto it = card_->counters().by_command.find(index);
        return it == card_->counters().by_command.end() ? 0 : it->second;
    }

  private:
    test::Board board_;
    std::shared_ptr<sim::SdCard> card_;
    std::shared_ptr<sim::Sdmmc> sdmmc_;
};

} // namespace sdmmc_test
