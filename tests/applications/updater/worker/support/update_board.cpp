#include "update_board.h"

#include <kova/core/memmgr.h>
#include <kova/core/thread.h>
#include <system/updater/updater.h>
#include <system/updater/worker/update_task.h>

#include "firmware_harness.h"
#include "sdcard/block_store.h"
#include "sdmmc1.h"
#include "storage_fixture.h"

namespace worker_test {

namespace {

std::vector<Report>* recording = nullptr;

void record(const char* status, uint8_t percent, bool failed, void* context) {
    const UpdateTaskState* state = update_task_get_state(static_cast<UpdateTask*>(context));
    recording->push_back(
        {status ? status : "", percent, failed, state->stage, state->stage_progress});
}

// The update task alone with a recording callback. Freeing it waits for the worker; after a
// success the task's Stopped callback resets the board 10 ms after the worker has ended, which
// ends the run during the wait that follows.
void run_task() {
    storage_test::start_storage();
    UpdateTask* task = update_task_alloc();
    update_task_set_progress_cb(task, record, task);
    update_task_start(task);
    while (update_task_get_state(task)->stage != UpdateTaskStageCompleted &&
           update_task_get_state(task)->stage != UpdateTaskStageError)
        kova_delay_ms(20);
    kova_delay_ms(200);
    update_task_free(task);
}

} // namespace

std::string UpdateOutcome::messages(const std::string& tag) const {
    return storage_test::log_messages(log, tag);
}

UpdateOutcome run_update(const std::string& card_image, const UpdateSetup& setup) {
    UpdateOutcome outcome;
    coprocessor() = Coprocessor{};
    if (setup.coprocessor)
        setup.coprocessor(coprocessor());
    recording = &outcome.reports;

    test::Board board;
    sim::FlashModelOptions flash_options;
    flash_options.size_register = setup.flash_size_kb;
    flash_options.file = setup.flash_file;
    auto flash = std::make_unique<sim::FlashModel>(board.machine(), flash_options);
    sim::SdCardOptions card_options;
    card_options.kind = sim::SdCardKind::SdV2High;
    card_options.store = sim::open_image_file(card_image);
    auto card = std::make_shared<sim::SdCard>(card_options);
    sim::attach_sdmmc(board.machine(), card);

    std::function<void()> body = run_task;
    if (setup.service) {
        body = [] {
            storage_test::start_storage();
            updater_srv(nullptr);
        };
    }
    bool paused = !setup.pause_when;
    auto until = [&] { return !paused && setup.pause_when(outcome.reports); };
    outcome.result = board.run(body, 0);
    uint64_t end = setup.limit_ms;
    while (outcome.result == sim::RunResult::TimeLimit && board.machine().elapsed_ms() < end) {
        outcome.result = board.run_more(
            end - board.machine().elapsed_ms(), [&] { return board.body_done() || until(); });
        if (outcome.result != sim::RunResult::Condition || board.body_done())
            break;
        paused = true;
        if (setup.on_pause)
            setup.on_pause(*card, *flash);
        outcome.result = sim::RunResult::TimeLimit; // go on
    }
    outcome.reset_requested = board.machine().reset_requested();
    outcome.log = board.log();
    outcome.flash.assign(flash->contents(), flash->contents() + flash->size_bytes());
    outcome.virtual_ms = board.machine().elapsed_ms();
    outcome.chip = coprocessor();
    outcome.peak_heap = xPortGetTotalHeapSize() - xPortGetMinimumEverFreeHeapSize();
    outcome.card_blocks_read = card->counters().blocks_read;
    outcome.card_blocks_written = card->counters().blocks_written;
    for (const sim::FlashOperation& op : flash->operations()) {
        outcome.flash_erases += op.kind == sim::FlashOperation::PageErase;
        outcome.flash_bursts += op.kind == sim::FlashOperation::Burst;
        outcome.flash_quad_words += op.kind == sim::FlashOperation::QuadWord;
    }
    recording = nullptr;
    return outcome;
}

} // namespace worker_test
