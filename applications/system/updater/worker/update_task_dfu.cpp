// The firmware group: the DfuSe file checked, its elements written into the internal flash page
// by page, then compared with the flash in a second walk.
#include "update_task_i.h"

#include <hal/flash/kova_hal_flash.h>
#include <kova/core/log.h>
#include <string.h>
#include <toolbox/update_lib/dfu/dfu_file.h>

static bool update_task_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    const uint32_t address = kova_hal_flash_get_base() + page * kova_hal_flash_get_page_size();
    KOVA_LOG_D(
        UPDATE_TASK_TAG,
        "Programming flash page %u at address 0x%08X with update block of length %u",
        page,
        (unsigned)address,
        length);
    kova_hal_flash_program_page(page, data, length);
    return true;
}

static bool update_task_compare_flash(uint8_t page, const uint8_t* data, uint16_t length) {
    const uint32_t address = kova_hal_flash_get_base() + page * kova_hal_flash_get_page_size();
    KOVA_LOG_D(
        UPDATE_TASK_TAG,
        "Comparing flash page %u at address 0x%08X with update block of length %u",
        page,
        (unsigned)address,
        length);
    return memcmp(kova_hal_flash_get_memory(address, length), data, length) == 0;
}

// Called with an element's start and with its end (start + size). The rule itself is the
// DfuSe unit's, so that the package tool predicts exactly what this walk does.
static bool check_address_boundaries(uint32_t address) {
    KOVA_LOG_D(
        UPDATE_TASK_TAG,
        "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X",
        (unsigned)address,
        (unsigned)kova_hal_flash_get_base(),
        (unsigned)kova_hal_flash_get_free_end_address());
    return dfu_file_device_admits(address);
}

static bool update_task_walk(UpdateTask* task, DfuPageTaskCb page_cb, uint8_t targets) {
    const DfuUpdateTask walk = {
        .task_cb = page_cb,
        .progress_cb = update_task_file_progress,
        .address_cb = check_address_boundaries,
        .context = task,
    };
    return dfu_file_process_targets(&walk, task->file, targets);
}

bool update_task_write_dfu(UpdateTask* task) {
    update_task_set_progress(task, UpdateTaskStageValidateDFUImage, 0);
    if (!update_task_open_file(task, update_task_manifest_path(task, UpdateManifestPathDfu)))
        return false;
    if (!dfu_file_validate_crc(task->file, update_task_file_progress, task))
        return false;
    const uint8_t targets = dfu_file_validate_headers(task->file, &zel_dfu_params);
    KOVA_LOG_I(UPDATE_TASK_TAG, "DFU targets: %u", targets);
    if (targets == 0)
        return false;

    update_task_set_progress(task, UpdateTaskStageFlashWrite, 0);
    if (!update_task_walk(task, update_task_flash_program_page, targets))
        return false;
    update_task_set_progress(task, UpdateTaskStageFlashValidate, 0);
    return update_task_walk(task, update_task_compare_flash, targets);
}
