// The walk over a DfuSe image: targets, their elements, and each element cut into blocks of one
// flash page handed to the page callback.
//
// The walk reads only the image, never the suffix behind it: a header or element that would
// reach into the suffix belongs to a file whose counts or sizes do not match its image size, and
// taking suffix bytes for firmware would program them as such. Every block but an element's last
// is a whole page, so a short read is a storage error, never a block to program: a block shorter
// than asked for would be placed at the start of the page it belongs in the middle of.
#include "dfu_file.h"

#include <stdlib.h>
#include <string.h>

#include <kova/core/check.h>
#include <kova/core/log.h>

#define TAG "DfuFile"

static uint64_t dfu_file_image_end(File* file) {
    uint64_t size = storage_file_size(file);
    return size > DFU_FILE_SUFFIX_LENGTH ? size - DFU_FILE_SUFFIX_LENGTH : 0;
}

// Whether `size` more bytes from the current position are still inside the image.
static bool dfu_file_image_holds(File* file, uint64_t size) {
    uint64_t position = storage_file_tell(file);
    uint64_t end = dfu_file_image_end(file);
    return position <= end && end - position >= size;
}

static bool dfu_file_read_header(File* file, void* header, size_t size) {
    return dfu_file_image_holds(file, size) && storage_file_read(file, header, size) == size;
}

static void dfu_file_report_progress(const DfuUpdateTask* task, uint8_t progress) {
    if (task->progress_cb)
        task->progress_cb(progress, task->context);
}

// The address callback's verdict on the element and what follows from it; the layout check and
// the page pass ask the same, so the page pass never stops at an element the layout admitted.
static DfuFileFault dfu_file_place(
    const DfuUpdateTask* task,
    const DfuFlashArea* flash,
    const DfuFileElementHeader* header,
    bool* skip) {
    const uint32_t start = header->dwElementAddress;
    const bool admitted = !task->address_cb || (task->address_cb(start) &&
                                                task->address_cb(start + header->dwElementSize));
    return dfu_file_place_element(flash, start, header->dwElementSize, admitted, skip);
}

// Pages read from the card at once. Element data starts 293 bytes and more into the file, so
// every read ends in a part of a sector that comes as a single-block read of its own, and every
// read waits for the card's access time: four pages (32 KiB, one storage request) take two
// commands where one page at a time took eight.
#define DFU_FILE_PAGES_PER_READ 4u

// Hands the element's data to the page callback a page at a time; why it stopped short, if it
// did. The element lies on pages 0..255 of the flash (dfu_file_place_element). `blocks` holds
// DFU_FILE_PAGES_PER_READ pages.
static DfuFileFault dfu_file_write_blocks(
    const DfuUpdateTask* task,
    File* file,
    const DfuFlashArea* flash,
    const DfuFileElementHeader* header,
    uint8_t* blocks) {
    const uint32_t size = header->dwElementSize;
    const uint32_t first_page = (header->dwElementAddress - flash->base) / flash->page_size;
    const uint32_t run = flash->page_size * DFU_FILE_PAGES_PER_READ;
    uint32_t offset = 0;
    while (offset < size) {
        const uint32_t held = size - offset < run ? size - offset : run;
        if (storage_file_read(file, blocks, held) != held)
            return DfuFileFaultUnreadable;
        for (uint32_t at = 0; at < held; at += flash->page_size) {
            uint32_t length = held - at < flash->page_size ? held - at : flash->page_size;
            uint8_t page = (uint8_t)(first_page + offset / flash->page_size);
            if (!task->task_cb(page, blocks + at, (uint16_t)length))
                return DfuFileFaultPageRefused;
            offset += length;
            dfu_file_report_progress(task, (uint8_t)((uint64_t)offset * 100u / size));
        }
    }
    return DfuFileFaultNone;
}

// One element; *fault says why it failed.
static DfuUpdateBlockResult dfu_file_element(
    const DfuUpdateTask* task,
    File* file,
    const DfuFileElementHeader* element_header,
    DfuFileFault* fault) {
    const uint32_t address = element_header->dwElementAddress;
    const uint32_t size = element_header->dwElementSize;
    const DfuFlashArea flash = dfu_file_device_flash();
    bool skip = false;

    dfu_file_report_progress(task, 0);
    *fault = dfu_file_place(task, &flash, element_header, &skip);
    if (*fault == DfuFileFaultNone && !dfu_file_image_holds(file, size))
        *fault = DfuFileFaultElementPastImage;
    if (*fault != DfuFileFaultNone)
        return UpdateBlockResult_Failed;

    if (skip) {
        // Reading on from anywhere but the next header would take element data for headers.
        if (!storage_file_seek(file, size, false)) {
            *fault = DfuFileFaultUnreadable;
            return UpdateBlockResult_Failed;
        }
        dfu_file_report_progress(task, 100);
        KOVA_LOG_W(
            TAG,
            "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
            (unsigned long)address,
            (unsigned long)size);
        return UpdateBlockResult_Skipped;
    }

    // The block sits where its file position leaves it word aligned: whole sectors of each read
    // then go straight from the card into it, a multiple-block transfer, where a buffer out of
    // step with the file would be moved a block at a time.
    uint8_t* buffer = (uint8_t*)malloc(flash.page_size * DFU_FILE_PAGES_PER_READ + 3u);
    uint8_t* block = buffer + storage_file_tell(file) % 4u;
    KOVA_LOG_D(
        TAG,
        "Processing update element at 0x%08lX, size %lu",
        (unsigned long)address,
        (unsigned long)size);
    *fault = dfu_file_write_blocks(task, file, &flash, element_header, block);
    free(buffer);
    return *fault == DfuFileFaultNone ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}

DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(
    const DfuUpdateTask* task, File* file, const DfuFileElementHeader* element_header) {
    kova_assert(task && task->task_cb && element_header);
    DfuFileFault fault;
    return dfu_file_element(task, file, element_header, &fault);
}

// What the layout check has found so far: the flash pages written (a walk reaches pages 0..255
// only) and whether any element writes a byte.
typedef struct {
    DfuFlashArea flash;
    uint8_t pages[(DFU_FILE_LAST_PAGE + 1) / 8];
    bool writes;
} DfuFileLayout;

// Marks the pages of an element that is written; false when one was marked already.
static bool dfu_file_pages_claim(DfuFileLayout* layout, uint32_t address, uint32_t size) {
    const DfuFlashArea* flash = &layout->flash;
    const uint32_t first = (address - flash->base) / flash->page_size;
    const uint32_t last =
        (uint32_t)(((uint64_t)address + size - 1 - flash->base) / flash->page_size);
    for (uint32_t page = first; page <= last; page++) {
        uint8_t bit = (uint8_t)(1u << (page % 8));
        if (layout->pages[page / 8] & bit)
            return false;
        layout->pages[page / 8] |= bit;
    }
    return true;
}

// Why an element cannot be written, checked before anything of the file is.
static DfuFileFault dfu_file_check_element(
    const DfuUpdateTask* task,
    DfuFileLayout* layout,
    unsigned target,
    uint32_t element,
    const DfuFileElementHeader* header) {
    bool skip = false;
    DfuFileFault fault = dfu_file_place(task, &layout->flash, header, &skip);
    if (fault != DfuFileFaultNone) {
        KOVA_LOG_E(
            TAG,
            "Target %u: element %lu at 0x%08lX, size %lu: %s",
            target,
            (unsigned long)element,
            (unsigned long)header->dwElementAddress,
            (unsigned long)header->dwElementSize,
            dfu_file_fault_text(fault));
        return fault;
    }
    if (skip || header->dwElementSize == 0)
        return DfuFileFaultNone;
    layout->writes = true;
    if (!dfu_file_pages_claim(layout, header->dwElementAddress, header->dwElementSize)) {
        KOVA_LOG_E(
            TAG,
            "Target %u: element %lu at 0x%08lX shares a flash page with an earlier one",
            target,
            (unsigned long)element,
            (unsigned long)header->dwElementAddress);
        return DfuFileFaultPageShared;
    }
    return DfuFileFaultNone;
}

// One target's elements, read through without their data: each must lie inside what is left
// of dwTargetSize, and together fill it.
static DfuFileFault dfu_file_check_target(
    const DfuUpdateTask* task,
    File* file,
    unsigned target,
    const DfuFileTargetPrefix* prefix,
    DfuFileLayout* layout) {
    uint32_t left = prefix->dwTargetSize;
    for (uint32_t element = 0; element < prefix->dwNbElements; element++) {
        DfuFileElementHeader header;
        if (!dfu_file_read_header(file, &header, sizeof(header))) {
            KOVA_LOG_E(
                TAG, "Target %u: header of element %lu cut short", target, (unsigned long)element);
            return DfuFileFaultElementCutShort;
        }
        if (left < sizeof(header) || left - sizeof(header) < header.dwElementSize) {
            KOVA_LOG_E(
                TAG,
                "Target %u: element %lu reaches past the target's size",
                target,
                (unsigned long)element);
            return DfuFileFaultElementPastTarget;
        }
        if (!dfu_file_image_holds(file, header.dwElementSize)) {
            KOVA_LOG_E(
                TAG,
                "Target %u: element %lu reaches past the image",
                target,
                (unsigned long)element);
            return DfuFileFaultElementPastImage;
        }
        left -= sizeof(header) + header.dwElementSize;
        DfuFileFault fault = dfu_file_check_element(task, layout, target, element, &header);
        if (fault != DfuFileFaultNone)
            return fault;
        if (!storage_file_seek(file, header.dwElementSize, false))
            return DfuFileFaultUnreadable;
    }
    if (left != 0) {
        KOVA_LOG_E(TAG, "Target %u: %lu bytes in no element", target, (unsigned long)left);
        return DfuFileFaultTargetNotFilled;
    }
    return DfuFileFaultNone;
}

// The layout of the first n_targets targets, read before anything is handed over: a file that
// cannot be written whole as it describes is refused whole, so that a refused file leaves the
// flash as it was instead of half old, half new.
static DfuFileFault
dfu_file_check_layout(const DfuUpdateTask* task, File* file, uint8_t n_targets) {
    DfuFileLayout layout;
    memset(&layout, 0, sizeof(layout));
    layout.flash = dfu_file_device_flash();
    for (unsigned target = 0; target < n_targets; target++) {
        DfuFileTargetPrefix prefix;
        if (!dfu_file_read_header(file, &prefix, sizeof(prefix))) {
            KOVA_LOG_E(TAG, "Target %u: prefix cut short", target);
            return DfuFileFaultTargetCutShort;
        }
        if (memcmp(prefix.szSignature, DFU_FILE_TARGET_SIGNATURE, sizeof(prefix.szSignature)) !=
            0) {
            KOVA_LOG_E(TAG, "Target %u: no target signature", target);
            return DfuFileFaultTargetSignature;
        }
        DfuFileFault fault = dfu_file_check_target(task, file, target, &prefix, &layout);
        if (fault != DfuFileFaultNone)
            return fault;
    }
    // Success with the flash unchanged would tell the user the new firmware is in place.
    if (!layout.writes) {
        KOVA_LOG_E(TAG, "Nothing to write: no element holds bytes for the flash");
        return DfuFileFaultNothingToWrite;
    }
    return DfuFileFaultNone;
}

// Seeks to the first target, just after the prefix.
static bool dfu_file_seek_targets(File* file) {
    if (storage_file_seek(file, sizeof(DfuFilePrefix), true))
        return true;
    KOVA_LOG_E(TAG, "Cannot seek to the first target");
    return false;
}

DfuFileFault dfu_file_walk_targets(const DfuUpdateTask* task, File* file, uint8_t n_targets) {
    kova_assert(task && task->task_cb);
    if (!dfu_file_seek_targets(file))
        return DfuFileFaultUnreadable;
    DfuFileFault fault = dfu_file_check_layout(task, file, n_targets);
    if (fault != DfuFileFaultNone)
        return fault;
    if (!dfu_file_seek_targets(file))
        return DfuFileFaultUnreadable;

    for (unsigned target = 0; target < n_targets; target++) {
        DfuFileTargetPrefix prefix;
        if (!dfu_file_read_header(file, &prefix, sizeof(prefix))) {
            KOVA_LOG_E(TAG, "Target %u: prefix cut short", target);
            return DfuFileFaultTargetCutShort;
        }
        for (uint32_t element = 0; element < prefix.dwNbElements; element++) {
            DfuFileElementHeader header;
            if (!dfu_file_read_header(file, &header, sizeof(header))) {
                KOVA_LOG_E(
                    TAG,
                    "Target %u: header of element %lu cut short",
                    target,
                    (unsigned long)element);
                return DfuFileFaultElementCutShort;
            }
            if (dfu_file_element(task, file, &header, &fault) == UpdateBlockResult_Failed)
                return fault;
        }
    }
    return DfuFileFaultNone;
}

bool dfu_file_process_targets(const DfuUpdateTask* task, File* file, uint8_t n_targets) {
    return dfu_file_walk_targets(task, file, n_targets) == DfuFileFaultNone;
}
