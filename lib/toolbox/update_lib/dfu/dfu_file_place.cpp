// Where an element of a DfuSe file goes: the one rule the update's walk follows and the package
// tool asks before it packs firmware. Plain computation, no I/O.
#include "dfu_file.h"

bool dfu_file_flash_admits(const DfuFlashArea* flash, uint32_t address) {
    return address >= flash->base && address <= flash->end;
}

DfuFileFault dfu_file_place_element(
    const DfuFlashArea* flash, uint32_t address, uint32_t size, bool admitted, bool* skip) {
    *skip = false;
    if (address % flash->page_size != 0)
        return DfuFileFaultElementUnaligned;
    // 64 bits: an element may run past the end of the address space.
    const uint64_t end = (uint64_t)address + size;
    if (!admitted) {
        // Passing over an element that holds bytes for the flash would leave a firmware in
        // flash that is neither the old one nor the new one.
        if (size == 0 || end <= flash->base || address >= flash->end) {
            *skip = true;
            return DfuFileFaultNone;
        }
        return DfuFileFaultPartlyOutside;
    }
    if (size == 0)
        return DfuFileFaultNone;
    if (address < flash->base || end > flash->end ||
        (end - 1 - flash->base) / flash->page_size > DFU_FILE_LAST_PAGE)
        return DfuFileFaultPageOutOfReach;
    return DfuFileFaultNone;
}
