// The firmware image: the checks and the walk of the update worker's firmware group.
#include "verify_checks.h"

#include <toolbox/update_lib/dfu/dfu_file.h>

namespace vornish_pkg {

namespace {

// The walk's callbacks take no context: this is the walk in progress.
struct DfuWalk {
    size_t pages = 0;
    size_t bytes = 0;
};
// Must point to a live DfuWalk whenever the callbacks run, as they use it without a null test.
// Being shared, it allows one walk at a time.
DfuWalk* g_walk = nullptr;

// Nothing is written to flash: the page's length is added to the totals, and verify_dfu_on_board
// reads these after the walk.
bool accept_page(uint8_t, const uint8_t*, uint16_t length) {
    g_walk->pages++;
    g_walk->bytes += length;
    return true;
}

} // namespace

void verify_dfu_on_board(Storage* storage, const std::string& path, VerifyReport* report) {
    report->begin("firmware image " + path);
    File* file = verify_open_file(storage, path, report);
    if (!file)
        return;
    uint8_t targets = 0;
    DfuFileFault fault = DfuFileFaultNone;
    if (!dfu_file_validate_crc(file, nullptr, nullptr)) {
        report->problem("its DFU checksum does not match its contents (a changed or cut file)");
    } else if (
        (fault = dfu_file_check_headers(file, &zel_dfu_params, &targets)) != DfuFileFaultNone) {
        report->problem(
            std::string("the device refuses its prefix or suffix: ") + dfu_file_fault_text(fault));
    } else {
        // The worker's own address rule: the walk refuses, writes and skips what the device's
        // does, and a skipped element shows as the device's own Warn line.
        DfuWalk walk;
        g_walk = &walk;
        DfuUpdateTask task{accept_page, nullptr, dfu_file_device_admits, nullptr};
        fault = dfu_file_walk_targets(&task, file, targets);
        g_walk = nullptr;
        if (fault != DfuFileFaultNone) {
            report->problem(
                std::string("the device's element walk refuses it, so the firmware is not "
                            "written: ") +
                dfu_file_fault_text(fault));
        } else {
            report->note(
                std::to_string(targets) + " target(s), " + std::to_string(walk.pages) +
                " page(s), " + std::to_string(walk.bytes) + " bytes for the flash");
        }
    }
    storage_file_free(file);
}

} // namespace vornish_pkg
