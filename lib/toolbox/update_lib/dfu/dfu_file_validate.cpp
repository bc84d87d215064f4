// Checks of a whole DfuSe file before anything of it is used: the CRC-32 and the headers.
#include "dfu_file.h"

#include <string.h>

#include <kova/core/check.h>

// A DFU checksum (CRC-32 register without the final complement) appended to the bytes it covers
// leaves the register at zero, so the complemented CRC-32 of the whole file is all ones.
#define DFU_FILE_CRC_RESIDUE 0xFFFFFFFFu

bool dfu_file_validate_crc(File* file, Crc32ProgressCb progress_cb, void* context) {
    return crc32_calc_file(file, progress_cb, context) == DFU_FILE_CRC_RESIDUE;
}

static bool dfu_file_read_at(File* file, uint32_t offset, void* data, size_t size) {
    return storage_file_seek(file, offset, true) && storage_file_read(file, data, size) == size;
}

static DfuFileFault dfu_file_prefix_fault(const DfuFilePrefix* prefix, uint64_t file_size) {
    if (memcmp(prefix->szSignature, DFU_FILE_SIGNATURE, sizeof(prefix->szSignature)) != 0)
        return DfuFileFaultPrefixSignature;
    if (prefix->bVersion != DFU_FILE_VERSION)
        return DfuFileFaultPrefixVersion;
    if (file_size < DFU_FILE_SUFFIX_LENGTH ||
        prefix->DFUImageSize != file_size - DFU_FILE_SUFFIX_LENGTH)
        return DfuFileFaultImageSize;
    return DfuFileFaultNone;
}

static DfuFileFault
dfu_file_suffix_fault(const DfuFileSuffix* suffix, const DfuValidationParams* reference) {
    if (suffix->bLength != DFU_FILE_SUFFIX_LENGTH)
        return DfuFileFaultSuffixLength;
    if (suffix->bcdDFU != DFU_FILE_BCD_DFU)
        return DfuFileFaultSuffixDfuVersion;
    if (memcmp(suffix->ucDfuSignature, DFU_FILE_SUFFIX_SIGNATURE, sizeof(suffix->ucDfuSignature)) !=
        0)
        return DfuFileFaultSuffixSignature;
    if (suffix->idVendor != reference->vendor || suffix->idProduct != reference->product ||
        suffix->bcdDevice != reference->device)
        return DfuFileFaultSuffixIdentifiers;
    return DfuFileFaultNone;
}

DfuFileFault dfu_file_check_headers(
    File* file, const DfuValidationParams* reference_params, uint8_t* n_targets) {
    kova_assert(reference_params && n_targets);
    *n_targets = 0;

    DfuFilePrefix prefix;
    if (!dfu_file_read_at(file, 0, &prefix, sizeof(prefix)))
        return DfuFileFaultUnreadable;
    DfuFileFault fault = dfu_file_prefix_fault(&prefix, storage_file_size(file));
    if (fault != DfuFileFaultNone)
        return fault;

    DfuFileSuffix suffix;
    if (!dfu_file_read_at(file, prefix.DFUImageSize, &suffix, sizeof(suffix)))
        return DfuFileFaultUnreadable;
    fault = dfu_file_suffix_fault(&suffix, reference_params);
    if (fault == DfuFileFaultNone)
        *n_targets = prefix.bTargets;
    return fault;
}

uint8_t dfu_file_validate_headers(File* file, const DfuValidationParams* reference_params) {
    kova_assert(reference_params);
    uint8_t n_targets;
    dfu_file_check_headers(file, reference_params, &n_targets);
    return n_targets;
}
