// The firmware image: the checks and the walk of the update worker's firmware group.
#include "verify_checks.h"

#include <cstdio>

#include <hal/flash/kova_hal_flash.h>
#include <toolbox/update_lib/dfu/dfu_file.h>

namespace vornish_pkg {

namespace {

// The device's page numbers are 8-bit.
constexpr uint32_t kPagesReachable = 256;

// The walk's callbacks take no context: this is the walk in progress.
struct DfuWalk {
    std::vector<uint32_t> refused;
    // The walk asks about an element's start and then, if that was admitted, its end.
    bool have_start = false;
    // The address of the latest question, which becomes the element's start if the next answer
    // completes a pair.
    uint32_t start = 0;
    std::vector<std::pair<uint32_t, uint32_t>> admitted; // start, end
    size_t pages = 0;
    size_t bytes = 0;
};
// Must point to a live DfuWalk whenever the callbacks run, as they use it without a null test.
// Being shared, it allows one walk at a time.
DfuWalk* g_walk = nullptr;

// The update worker's rule: from the flash base up to (not including) the free end.
bool admit_flash_address(uint32_t address) {
    bool ok =
        address >= kova_hal_flash_get_base() && address < kova_hal_flash_get_free_end_address();
    if (!ok)
        g_walk->refused.push_back(address);
    // Only an admitted address that follows an admitted start completes a pair, so a refused end
    // leaves no entry in admitted.
    if (g_walk->have_start && ok)
        g_walk->admitted.emplace_back(g_walk->start, address);
    // Two admitted answers take have_start from false to true and back to false. Any refusal
    // resets it to false, so the next question counts as a new start.
    g_walk->have_start = ok && !g_walk->have_start;
    g_walk->start = address;
    return ok;
}

// Nothing is written to flash: the page's length is added to the totals, and verify_dfu_on_board
// reads these after the walk.
bool accept_page(uint8_t, const uint8_t*, uint16_t length) {
    g_walk->pages++;
    g_walk->bytes += length;
    return true;
}

// Pads to eight digits, so 0x8000 becomes 0x00008000. With the prefix and the terminator that
// takes 11 of the 16 characters.
std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", (unsigned long)value);
    return text;
}

} // namespace

void verify_dfu_on_board(Storage* storage, const std::string& path, VerifyReport* report) {
    report->begin("firmware image " + path);
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        // The error text is copied into the message before the file object it was asked from is
        // freed.
        report->problem(
            "cannot open it: " + std::string(storage_error_get_desc(storage_file_get_error(file))));
        storage_file_free(file);
        return;
    }
    uint8_t targets = 0;
    DfuFileFault fault = DfuFileFaultNone;
    // The steps form a chain: the headers are read only if the checksum holds, and the walk runs
    // only if the headers pass, using the target count they filled in.
    if (!dfu_file_validate_crc(file, nullptr, nullptr)) {
        report->problem("its DFU checksum does not match its contents (a changed or cut file)");
    } else if (
        (fault = dfu_file_check_headers(file, &zel_dfu_params, &targets)) != DfuFileFaultNone) {
        report->problem(
            std::string("the device refuses its prefix or suffix: ") + dfu_file_fault_text(fault));
    } else {
        DfuWalk walk;
        g_walk = &walk;
        DfuUpdateTask task{accept_page, nullptr, admit_flash_address, nullptr};
        fault = dfu_file_walk_targets(&task, file, targets);
        bool ok = fault == DfuFileFaultNone;
        // Cleared before walk goes out of scope, so no pointer to a dead local remains. The
        // results below are read from walk directly.
        g_walk = nullptr;
        if (!ok) {
            report->problem(
                std::string("the device's element walk refuses it, so the firmware is not "
                            "written: ") +
                dfu_file_fault_text(fault));
        }
        for (auto [start, end] : walk.admitted) {
            // The end is treated as exclusive, hence the minus one. With 8 KB pages, an end
            // 0x200000 above the base gives page 255 and passes; one byte more gives 256 and is
            // reported. If end equals the base the subtraction wraps, but end > start is then
            // false because an admitted start is never below the base.
            uint32_t last_page =
                (end - 1 - kova_hal_flash_get_base()) / kova_hal_flash_get_page_size();
            if (end > start && last_page >= kPagesReachable) {
                report->problem(
                    "the element at " + hex32(start) + " reaches flash page " +
                    std::to_string(last_page) +
                    ": the device numbers pages 0 to 255 only (the "
                    "first 2 MB)");
            }
        }
        // Refused addresses are listed whatever the walk's result was, since a refusal is recorded
        // separately from a fault.
        for (uint32_t address : walk.refused) {
            report->problem(
                "an element reaches " + hex32(address) + ", outside the flash " +
                hex32(kova_hal_flash_get_base()) + " to " +
                hex32(kova_hal_flash_get_free_end_address()) + ": the device skips it");
        }
        // A walk can succeed without delivering a page, for instance when each element's start was
        // refused, so success alone does not show that there is firmware to write.
        if (ok && walk.pages == 0)
            report->problem("there is nothing to write: the image has no element in the flash");
        if (ok) {
            report->note(
                std::to_string(targets) + " target(s), " + std::to_string(walk.pages) +
                " page(s), " + std::to_string(walk.bytes) + " bytes for the flash");
        }
    }
    storage_file_free(file);
}

} // namespace vornish_pkg
