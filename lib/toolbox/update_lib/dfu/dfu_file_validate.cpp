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

static bool dfu_file_prefix_valid(const DfuFilePrefix* prefix, uint64_t file_size) {
    return memcmp(prefix->szSignature, DFU_FILE_SIGNATURE, sizeof(prefix->szSignature)) == 0 &&
           prefix->bVersion == DFU_FILE_VERSION && file_size >= DFU_FILE_SUFFIX_LENGTH &&
           prefix->DFUImageSize == file_size - DFU_FILE_SUFFIX_LENGTH;
}

static bool
dfu_file_suffix_valid(const DfuFileSuffix* suffix, const DfuValidationParams* reference) {
    return suffix->bLength == DFU_FILE_SUFFIX_LENGTH && suffix->bcdDFU == DFU_FILE_BCD_DFU &&
           memcmp(
               suffix->ucDfuSignature, DFU_FILE_SUFFIX_SIGNATURE, sizeof(suffix->ucDfuSignature)) ==
               0 &&
           suffix->idVendor == reference->vendor && suffix->idProduct == reference->product &&
           suffix->bcdDevice == reference->device;
}

uint8_t dfu_file_validate_headers(File* file, const DfuValidationParams* reference_params) {
    kova_assert(reference_params);

    DfuFilePrefix prefix;
    if (!dfu_file_read_at(file, 0, &prefix, sizeof(prefix)) ||
        !dfu_file_prefix_valid(&prefix, storage_file_size(file)))
        return 0;

    DfuFileSuffix suffix;
    if (!dfu_file_read_at(file, prefix.DFUImageSize, &suffix, sizeof(suffix)) ||
        !dfu_file_suffix_valid(&suffix, reference_params))
        return 0;

    return prefix.bTargets;
}
