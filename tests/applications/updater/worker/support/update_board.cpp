#include "update_board.h"

#include <cstdio>
#include <optional>
#include <sstream>

#include <hal/kova_hal.h>
#include <hal/serial/kova_hal_serial_control.h>
#include <kova/core/memmgr.h>
#include <kova/core/thread.h>
#include <system/updater/updater.h>
#include <system/updater/worker/update_task.h>

#include "card_common.h"
#include "display_board.h"
#include "firmware_harness.h"
#include "sdcard/block_store.h"
#include "sdmmc1.h"
#include "storage_fixture.h"

namespace worker_test {

namespace {

std::vector<Report>* recording = nullptr;
const sim::SdCard* recording_card = nullptr;

CardCommands card_commands(const sim::SdCard& card) {
    auto count = [&](uint32_t index) {
        auto it = card.counters().by_command.find(index);
        return it == card.counters().by_command.end() ? uint64_t(0) : it->second;
    };
    return {count(17), count(18), count(24), count(25)};
}

void record(const char* status, uint8_t percent, bool failed, void* context) {
    const UpdateTaskState* state = update_task_get_state(static_cast<UpdateTask*>(context));
    recording->push_back(
        {status ? status : "",
         percent,
         failed,
         state->stage,
         state->stage_progress,
         sim::Machine::current()->elapsed_ms(),
         card_commands(*recording_card)});
}

// The update task alone with a recording callback. Freeing it waits for the worker; after a
// success the task's Stopped callback resets the board 10 ms after the worker has ended, which
// ends the run during the wait that follows.
void bring_up() {
    kova_hal_init_early();
    kova_hal_serial_control_init();
    storage_test::start_storage();
}

void run_task() {
    bring_up();
    UpdateTask* task = update_task_alloc();
    update_task_set_progress_cb(task, record, task);
    update_task_start(task);
    while (update_task_get_state(task)->stage != UpdateTaskStageCompleted &&
           update_task_get_state(task)->stage != UpdateTaskStageError)
        kova_delay_ms(20);
    kova_delay_ms(200);
    update_task_free(task);
}

ChipState chip_state(const sim::Siwx917& chip, const std::string& log) {
    ChipState state;
    const sim::Siwx917Image types[2] = {sim::Siwx917Image::Mcu, sim::Siwx917Image::Nwp};
    for (int i = 0; i < 2; i++) {
        std::optional<unsigned> slot = chip.installed_slot(types[i]);
        const std::vector<uint8_t>* image = slot ? chip.image(types[i], *slot) : nullptr;
        if (image)
            state.installed[i] = *image;
    }
    state.running_firmware = chip.mode() == sim::Siwx917Mode::Firmware;
    state.bootloader_starts = chip.bootloader_starts();
    std::istringstream lines(storage_test::log_messages(log, "UpdateTask"));
    for (std::string line; std::getline(lines, line);) {
        int attempt, attempts, ratio;
        char name[8];
        if (std::sscanf(
                line.c_str(),
                "Attempt %d/%d for 917 %3s update (baud_throttle_ratio: %d)",
                &attempt,
                &attempts,
                name,
                &ratio) == 4)
            state.runs.push_back({std::string(name) == "NWP", ratio});
    }
    return state;
}

} // namespace

std::string UpdateOutcome::messages(const std::string& tag) const {
    return storage_test::log_messages(log, tag);
}

UpdateOutcome run_update(const std::string& card_image, const UpdateSetup& setup) {
    UpdateOutcome outcome;
    recording = &outcome.reports;

    sim::MachineOptions machine_options;
    machine_options.bkpsram_file = setup.bkpsram_file;
    machine_options.keep_bkpsram = !setup.bkpsram_file.empty();
    machine_options.charge_computation = setup.charge_computation;
    test::Board board(machine_options);
    sim::FlashModelOptions flash_options;
    flash_options.size_register = setup.flash_size_kb;
    flash_options.file = setup.flash_file;
    auto flash = std::make_unique<sim::FlashModel>(board.machine(), flash_options);
    sim::SdCardOptions card_options;
    card_options.kind = sim::SdCardKind::SdV2High;
    card_options.store = sim::open_image_file(card_image);
    auto card = std::make_shared<sim::SdCard>(card_options);
    sim::attach_sdmmc(board.machine(), card);
    recording_card = card.get();
    auto chip = std::make_unique<sim::Siwx917>(board.machine());
    if (setup.chip_state)
        chip->set_state(*setup.chip_state);
    if (setup.chip_setup)
        setup.chip_setup(*chip);

    std::function<void()> body = run_task;
    std::optional<sim::DisplayBoard> displays;
    if (setup.service) {
        board.attach_power({});
        displays = sim::attach_display_board(board.machine());
        body = [] {
            bring_up();
            // The screens need the GUI, which needs both displays and the power service.
            test::start_services({"storage", "updater"});
            updater_srv(nullptr);
        };
    }
    bool paused = !setup.pause_when;
    uint64_t watched_ms = UINT64_MAX;
    auto until = [&] {
        if (displays && setup.watch_displays && board.machine().elapsed_ms() != watched_ms) {
            watched_ms = board.machine().elapsed_ms();
            setup.watch_displays(*displays, watched_ms);
        }
        return !paused && setup.pause_when(outcome.reports);
    };
    // The update ends with the reset that starts what it installed.
    board.expect_halt(test::Halt::Stop);
    outcome.result = board.run(body, 0);
    uint64_t end = setup.cut_at_ms ? setup.cut_at_ms : setup.limit_ms;
    while (outcome.result == sim::RunResult::TimeLimit && board.machine().elapsed_ms() < end) {
        outcome.result = board.run_more(
            end - board.machine().elapsed_ms(), [&] { return board.body_done() || until(); });
        if (outcome.result != sim::RunResult::Condition || board.body_done())
            break;
        paused = true;
        if (setup.on_pause)
            setup.on_pause(*card, *flash, *chip);
        outcome.result = sim::RunResult::TimeLimit; // go on
    }
    if (setup.cut_at_ms && outcome.result == sim::RunResult::TimeLimit &&
        board.machine().elapsed_ms() >= setup.cut_at_ms) {
        flash->cut_power();
        chip->cut_power();
    }
    outcome.reset_requested = board.machine().reset_requested();
    outcome.log = board.log();
    outcome.flash.assign(flash->contents(), flash->contents() + flash->size_bytes());
    outcome.virtual_ms = board.machine().elapsed_ms();
    outcome.computation_s = double(board.machine().work_cycles()) / sim::kCpuHz;
    outcome.chip = chip_state(*chip, outcome.log);
    outcome.chip_memory = chip->state();
    outcome.peak_heap = xPortGetTotalHeapSize() - xPortGetMinimumEverFreeHeapSize();
    outcome.card_blocks_read = card->counters().blocks_read;
    outcome.card_blocks_written = card->counters().blocks_written;
    outcome.card_program_us = card->counters().blocks_written * card_options.timing.write_busy_us;
    outcome.card_commands = card_commands(*card);
    outcome.card_stop_program_us =
        outcome.card_commands.multiple_writes * card_options.timing.stop_busy_us;
    for (const sim::FlashOperation& op : flash->operations()) {
        outcome.flash_erases += op.kind == sim::FlashOperation::PageErase;
        outcome.flash_bursts += op.kind == sim::FlashOperation::Burst;
        outcome.flash_quad_words += op.kind == sim::FlashOperation::QuadWord;
    }
    recording = nullptr;
    recording_card = nullptr;
    return outcome;
}

} // namespace worker_test

namespace worker_test {

std::map<std::string, std::vector<uint8_t>> read_card_tree(const std::string& card_image) {
    std::map<std::string, std::vector<uint8_t>> tree;
    test::Board board;
    sim::SdCardOptions card_options;
    card_options.kind = sim::SdCardKind::SdV2High;
    card_options.store = sim::open_image_file(card_image);
    sim::attach_sdmmc(board.machine(), std::make_shared<sim::SdCard>(card_options));
    vornish_card::CardTreeContents contents;
    board.run(
        [&] { vornish_card::card_read_tree(storage_test::start_storage(), "/ext", &contents); });
    for (auto& [name, bytes] : contents)
        tree[name] = bytes ? std::move(*bytes) : std::vector<uint8_t>();
    return tree;
}

} // namespace worker_test
