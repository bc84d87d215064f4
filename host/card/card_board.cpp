// The board vornish-card runs on: the firmware's runtime and board bring-up, the storage service
// and one command thread, with the card image in the SDMMC slot.
#include "card_board.h"

#include <memory>

#include <hal/kova_hal.h>
#include <hal/sdmmc/kova_hal_sdmmc.h>
#include <kova/core/log.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>
#include <kova/kova.h>

#include "clock/clock_controller.h"
#include "interrupt.h"
#include "machine.h"
#include <models/sdcard/sd_card.h>
#include <models/sdmmc1.h>

extern "C" void (*const kova_hal_vector_table[])(void);

namespace vornish_card {

namespace {

// The run in progress; the board has one machine at a time.
struct Run {
    const std::function<int(Storage*)>* body = nullptr;
    bool finished = false;
    int status = 1;
};
Run g_run;

void capture_log(const uint8_t* data, size_t size, void* context) {
    static_cast<sim::Machine*>(context)->log_write(data, size);
}

int32_t card_thread(void*) {
    Storage* storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    g_run.status = (*g_run.body)(storage);
    kova_record_close(RECORD_STORAGE);
    g_run.finished = true;
    return 0;
}

int32_t init_thread(void*) {
    kova_hal_init();
    // The card driver's completion flag, which the board's SD/MMC start-up does not make yet.
    kova_hal_sdmmc_init(true);
    KovaThread* storage = kova_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    kova_thread_set_appid(storage, "storage");
    kova_thread_start(storage);
    KovaThread* card = kova_thread_alloc_ex("Card", 8192, card_thread, nullptr);
    kova_thread_set_appid(card, "vornish_card");
    kova_thread_start(card);
    kova_background();
    return 0;
}

void card_main() {
    kova_init();
    kova_log_add_handler(KovaLogHandler{capture_log, sim::Machine::current()});
    kova_hal_init_early();
    KovaThread* init = kova_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kova_thread_set_priority(init, KovaThreadPriorityInit);
    kova_thread_start(init);
    kova_run();
}

} // namespace

BoardRun run_on_card(
    const host_tool::CardImage& image,
    const std::function<int(Storage*)>& body,
    const BoardOptions& board) {
    bool abandon_on_signal = board.abandon_on_signal;
    sim::Machine machine;
    machine.set_vector_table(kova_hal_vector_table);
    sim::attach_clock_controller(machine);
    sim::SdCardOptions options;
    options.kind = sim::SdCardKind::SdV2High;
    options.store = image.store();
    auto card = std::make_shared<sim::SdCard>(options);
    if (board.card_faults)
        board.card_faults(*card);
    auto slot = sim::attach_sdmmc(machine, card);

    g_run = Run{&body};
    machine.boot(card_main);
    // The run goes in slices of virtual time with the body's end looked at between them, as a
    // condition of the run would be called at every register access; once the body is done the
    // board has nothing left to do and idles at once. Virtual time is free; the limit only
    // guards against a body that never ends.
    constexpr uint64_t kSliceMs = 100, kLimitMs = 24ull * 3600 * 1000;
    const std::function<bool()> signalled = [] { return host_tool::interrupt_requested(); };
    for (uint64_t ran = 0; !g_run.finished && ran < kLimitMs; ran += kSliceMs) {
        sim::RunResult result =
            machine.run_until(abandon_on_signal ? signalled : nullptr, kSliceMs);
        if (result != sim::RunResult::TimeLimit)
            break;
    }

    BoardRun run;
    run.finished = g_run.finished;
    run.abandoned = !g_run.finished && abandon_on_signal && host_tool::interrupt_requested();
    run.status = g_run.status;
    run.log = machine.log();
    run.virtual_ms = machine.elapsed_ms();
    return run;
}

BoardRun run_on_card(const std::string& path, const std::function<int(Storage*)>& body) {
    host_tool::CardImage image(path, host_tool::CardImageAccess::ReadWrite);
    return run_on_card(image, body);
}

} // namespace vornish_card
