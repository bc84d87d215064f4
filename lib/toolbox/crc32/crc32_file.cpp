#include "crc32.h"

#include <kova/core/check.h>
#include <services/storage/storage.h>
#include <stdlib.h>

// Progress is reported a step at a time; the card is read a chunk at a time, so that a chunk is
// one multiple-block command instead of 64 single-block ones, each of which would wait for the
// card's access time.
#define CRC32_FILE_STEP_SIZE 512u
#define CRC32_FILE_CHUNK_SIZE 32768u

uint32_t crc32_calc_file(File* file, Crc32ProgressCb progress_cb, void* context) {
    uint32_t crc = 0;
    crc32_calc_file_whole(file, progress_cb, context, &crc);
    return crc;
}

bool crc32_calc_file_whole(
    File* file, Crc32ProgressCb progress_cb, void* context, uint32_t* crc_out) {
    kova_check(file);
    kova_check(storage_file_is_open(file));
    kova_check(crc_out);
    // A card that fails under the reader is no broken contract: it is reported as a file not
    // read whole.
    *crc_out = 0;
    if (!storage_file_seek(file, 0, true))
        return false;

    const uint64_t file_size = storage_file_size(file);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(CRC32_FILE_CHUNK_SIZE));
    uint32_t crc = 0;
    uint64_t count = 0;

    while (count < file_size) {
        size_t read = storage_file_read(file, buffer, CRC32_FILE_CHUNK_SIZE);
        if (read == 0)
            break;
        for (size_t done = 0; done < read; done += CRC32_FILE_STEP_SIZE) {
            const size_t step =
                read - done < CRC32_FILE_STEP_SIZE ? read - done : CRC32_FILE_STEP_SIZE;
            if (progress_cb && (count % CRC32_FILE_STEP_SIZE) == 0)
                progress_cb(static_cast<uint8_t>(count * 100u / file_size), context);
            crc = crc32_calc_buffer(crc, buffer + done, step);
            count += step;
        }
    }

    free(buffer);
    *crc_out = crc;
    return count == file_size && storage_file_get_error(file) == FSE_OK;
}
