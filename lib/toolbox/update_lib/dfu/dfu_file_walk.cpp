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

#include <hal/flash/kova_hal_flash.h>
#include <kova/core/check.h>
#include <kova/core/log.h>

#define TAG "DfuFile"

#define DFU_FILE_LAST_PAGE 255 // page numbers handed to the page callback are 8-bit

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

static bool dfu_file_address_accepted(const DfuUpdateTask* task, uint32_t start, uint32_t size) {
    return !task->address_cb || (task->address_cb(start) && task->address_cb(start + size));
}

// Hands the element's data to the page callback a page at a time; why it stopped short, if it
// did.
static DfuFileFault dfu_file_write_blocks(
    const DfuUpdateTask* task, File* file, uint32_t address, uint32_t size, uint8_t* block) {
    const uint32_t page_size = kova_hal_flash_get_page_size();
    uint32_t offset = 0;
    while (offset < size) {
        uint32_t length = size - offset < page_size ? size - offset : page_size;
        if (storage_file_read(file, block, length) != length)
            return DfuFileFaultUnreadable;
        int16_t page = kova_hal_flash_get_page_number(address + offset);
        if (page < 0 || page > DFU_FILE_LAST_PAGE)
            return DfuFileFaultPageOutOfReach;
        if (!task->task_cb((uint8_t)page, block, (uint16_t)length))
            return DfuFileFaultPageRefused;
        offset += length;
        dfu_file_report_progress(task, (uint8_t)((uint64_t)offset * 100u / size));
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
    const uint32_t page_size = kova_hal_flash_get_page_size();

    *fault = DfuFileFaultNone;
    dfu_file_report_progress(task, 0);
    if (address % page_size != 0)
        *fault = DfuFileFaultElementUnaligned;
    else if (!dfu_file_image_holds(file, size))
        *fault = DfuFileFaultElementPastImage;
    if (*fault != DfuFileFaultNone)
        return UpdateBlockResult_Failed;

    if (!dfu_file_address_accepted(task, address, size)) {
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

    uint8_t* block = (uint8_t*)malloc(page_size);
    KOVA_LOG_D(
        TAG,
        "Processing update element at 0x%08lX, size %lu",
        (unsigned long)address,
        (unsigned long)size);
    *fault = dfu_file_write_blocks(task, file, address, size, block);
    free(block);
    return *fault == DfuFileFaultNone ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}

DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(
    const DfuUpdateTask* task, File* file, const DfuFileElementHeader* element_header) {
    kova_assert(task && task->task_cb && element_header);
    DfuFileFault fault;
    return dfu_file_element(task, file, element_header, &fault);
}

// Flash pages an element of the layout check covers, as bits of the pages a walk can reach.
typedef struct {
    uint8_t bits[(DFU_FILE_LAST_PAGE + 1) / 8];
} DfuFilePages;

// Marks the pages of a page-aligned element; false when one was marked already. Elements that
// are not page-aligned fail the walk before any of their bytes are handed over, and pages
// outside the flash or beyond page 255 are never written, so neither is counted.
static bool dfu_file_pages_claim(DfuFilePages* pages, uint32_t address, uint32_t size) {
    const uint32_t page_size = kova_hal_flash_get_page_size();
    if (size == 0 || address % page_size != 0)
        return true;
    for (uint64_t at = address; at < (uint64_t)address + size; at += page_size) {
        int16_t page = at <= UINT32_MAX ? kova_hal_flash_get_page_number((uint32_t)at) : -1;
        if (page < 0 || page > DFU_FILE_LAST_PAGE)
            continue;
        uint8_t bit = (uint8_t)(1u << (page % 8));
        if (pages->bits[page / 8] & bit)
            return false;
        pages->bits[page / 8] |= bit;
    }
    return true;
}

// One target's elements, read through without their data: each must lie inside what is left
// of dwTargetSize, and together fill it.
static DfuFileFault dfu_file_check_target(
    File* file, unsigned target, const DfuFileTargetPrefix* prefix, DfuFilePages* pages) {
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
        if (!dfu_file_pages_claim(pages, header.dwElementAddress, header.dwElementSize)) {
            KOVA_LOG_E(
                TAG,
                "Target %u: element %lu at 0x%08lX shares a flash page with an earlier one",
                target,
                (unsigned long)element,
                (unsigned long)header.dwElementAddress);
            return DfuFileFaultPageShared;
        }
        if (!storage_file_seek(file, header.dwElementSize, false))
            return DfuFileFaultUnreadable;
    }
    if (left != 0) {
        KOVA_LOG_E(TAG, "Target %u: %lu bytes in no element", target, (unsigned long)left);
        return DfuFileFaultTargetNotFilled;
    }
    return DfuFileFaultNone;
}

// The layout of the first n_targets targets, read before anything is handed over: a file
// whose bytes would be written other than it describes is refused whole.
static DfuFileFault dfu_file_check_layout(File* file, uint8_t n_targets) {
    DfuFilePages pages;
    memset(&pages, 0, sizeof(pages));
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
        DfuFileFault fault = dfu_file_check_target(file, target, &prefix, &pages);
        if (fault != DfuFileFaultNone)
            return fault;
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
    DfuFileFault fault = dfu_file_check_layout(file, n_targets);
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
