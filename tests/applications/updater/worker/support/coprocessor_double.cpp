// TEST DOUBLE: see coprocessor_double.h.
#include "coprocessor_double.h"

#include <cstdlib>

#include <hal/power/kova_hal_power.h>
#include <kova/core/record.h>
#include <kova/core/thread.h>
#include <services/storage/storage.h>
#include <system/updater/sl_updater.h>

#include "core.h"
#include "cortex.h"

namespace worker_test {
// One state for the whole process, built at the first call. It outlives a board run, so a test can
// read it afterwards, and counts left over from one run reach the next.
Coprocessor& coprocessor() {
    static Coprocessor state;
    return state;
}
} // namespace worker_test

using worker_test::coprocessor;

struct SlUpdater {
    Storage* storage;
    SlUpdaterProgressCallback callback;
    void* context;
};

extern "C" {

SlUpdater* sl_updater_alloc(void) {
    // malloc runs no constructors, so each field is set here; a null callback turns report() into
    // a no-op.
    SlUpdater* updater = static_cast<SlUpdater*>(malloc(sizeof(SlUpdater)));
    updater->storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    updater->callback = nullptr;
    updater->context = nullptr;
    return updater;
}

void sl_updater_free(SlUpdater* updater) {
    kova_record_close(RECORD_STORAGE);
    free(updater);
}

void sl_updater_set_progress_callback(
    SlUpdater* updater, SlUpdaterProgressCallback callback, void* context) {
    updater->callback = callback;
    updater->context = context;
}

static void report(SlUpdater* updater, SlUpdaterProgressPhase phase, uint8_t percent) {
    if (updater->callback)
        updater->callback(phase, percent, updater->context);
}

bool sl_updater_run(
    SlUpdater* updater,
    const char* firmware_path,
    bool use_stack_image,
    uint8_t install_timeout_s,
    uint8_t baud_throttle_ratio) {
    worker_test::Coprocessor& chip = coprocessor();
    const int image = use_stack_image ? 1 : 0;
    // The outcome is fixed and counted before the file is opened, so a run with a missing file
    // uses up a failure too. With a count of 2, runs one and two fail and the third may succeed.
    const bool fail = chip.fail_runs[image] > 0;
    if (fail)
        chip.fail_runs[image]--;
    // Recorded before any work, so failed runs are listed as well; `succeeded` is filled in at the
    // end.
    chip.runs.push_back({firmware_path, use_stack_image, install_timeout_s, baud_throttle_ratio});

    File* file = storage_file_alloc(updater->storage);
    std::vector<uint8_t> bytes;
    bool ok = storage_file_open(file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING);
    const uint64_t size = ok ? storage_file_size(file) : 0;
    uint8_t chunk[4096];
    // An empty file or a failed open gives size 0 and skips the loop, which keeps the division
    // below from dividing by zero.
    while (ok && bytes.size() < size) {
        uint8_t percent = (uint8_t)(bytes.size() * 100 / size);
        report(updater, SL_UPDATER_PROGRESS_PHASE_UPLOADING, percent);
        // With 10000 bytes and a limit of 40, the reports are 0 and then 40 (4096 * 100 / 10000),
        // and the run stops there after one read.
        if (fail && percent >= chip.fail_percent) {
            ok = false;
            break;
        }
        size_t got = storage_file_read(file, chunk, sizeof(chunk));
        // A read that returns nothing would otherwise repeat forever.
        if (got == 0)
            ok = false;
        bytes.insert(bytes.end(), chunk, chunk + got);
        kova_delay_ms(10); // the wire takes its time
    }
    storage_file_free(file);
    if (ok) {
        report(updater, SL_UPDATER_PROGRESS_PHASE_UPLOADING, 100);
        report(updater, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0);
        kova_delay_ms(100);
        // A run told to fail gets this far only if the upload never reported fail_percent, for
        // instance when it is above 100.
        ok = !fail;
        if (ok) {
            report(updater, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 100);
            // Replaced only on success, so a failed run leaves the earlier image in place.
            chip.installed[image] = std::move(bytes);
        }
    }
    chip.runs.back().succeeded = ok;
    return ok;
}

void kova_hal_power_reset(void) {
    // Noted before the reset request, as nothing after that is sure to run. The barrier then
    // completes earlier writes.
    coprocessor().mcu_reset = true;
    cortex_dsb();
    SCB->AIRCR = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ;
    cortex_dsb();
    // The reset may take a moment to act, and the caller must not carry on meanwhile.
    for (;;)
        cortex_nop();
}

void kova_hal_power_reset_917(bool to_dfu) {
    coprocessor().resets_917.push_back(to_dfu);
    kova_delay_ms(to_dfu ? 170 : 20);
}

bool kova_hal_power_sleep_available(void) {
    return true;
}
}
