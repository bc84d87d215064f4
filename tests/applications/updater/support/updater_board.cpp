#include "updater_board.h"

#include <hal/kova_hal.h>
#include <hal/serial/kova_hal_serial_control.h>
#include <kova/core/memmgr.h>
#include <kova/core/record.h>

#include "sdcard/sd_card.h"
#include "storage_fixture.h"

namespace updater_test {

uint64_t UpdaterBoard::card_reads() const {
    uint64_t count = 0;
    for (uint32_t command : {17u, 18u}) {
        auto it = sd_->counters().by_command.find(command);
        count += it == sd_->counters().by_command.end() ? 0 : it->second;
    }
    return count;
}

namespace {
constexpr uint64_t kCardBytes = 512 * storage_test::kMiB;

void on_progress(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    auto* out = static_cast<std::vector<Progress>*>(context);
    out->push_back(Progress{phase, percent, sim::Machine::current()->elapsed_ms()});
}
} // namespace

UpdaterBoard::UpdaterBoard(sim::Siwx917Config config) : card_(kCardBytes) {
    storage_test::layout_partitions(card_);
    sd_ = card_.insert(board_);
    chip_ = std::make_unique<sim::Siwx917>(board_.machine(), config);
}

void UpdaterBoard::put(const std::string& name, const std::vector<uint8_t>& content) {
    card_.mtools_put(
        storage_test::external_first_sector(), name, std::string(content.begin(), content.end()));
}

RunOutcome UpdaterBoard::run(
    const std::string& path,
    bool stack,
    uint8_t install_timeout_s,
    const std::vector<uint8_t>& throttles,
    uint64_t limit_ms) {
    RunOutcome out;
    out.board = board_.run(
        [&] {
            kova_hal_init_early();
            kova_hal_serial_control_init();
            storage_test::start_storage();
            out.heap_before = xPortGetFreeHeapSize();
            uint64_t start = sim::Machine::current()->elapsed_ms();
            SlUpdater* updater = sl_updater_alloc();
            sl_updater_set_progress_callback(updater, on_progress, &out.progress);
            for (uint8_t throttle : throttles) {
                bool ok = sl_updater_run(updater, path.c_str(), stack, install_timeout_s, throttle);
                out.results.push_back(ok);
                if (ok)
                    break;
            }
            out.run_ms = sim::Machine::current()->elapsed_ms() - start;
            out.uart_busy_after = kova_hal_serial_control_is_busy(KovaHalSerialIdUsart2);
            sl_updater_free(updater);
            out.heap_after = xPortGetFreeHeapSize();
            out.heap_lowest = xPortGetMinimumEverFreeHeapSize();
        },
        limit_ms);
    return out;
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed ? seed : 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (uint8_t)x;
    }
    return bytes;
}

std::string messages(const std::string& log, const std::string& tag) {
    return storage_test::log_messages(log, tag);
}

} // namespace updater_test
