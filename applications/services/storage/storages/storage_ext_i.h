#pragma once
// Inside the SD backend: the per-volume data, the operations of its FS_Api table and what it
// needs of the board.

#include "storage_ext.h"

#include <ff.h>
#include <ff_disk.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STORAGE_EXT_PREFIX_SIZE 4u
#define STORAGE_EXT_WORK_SIZE 512u

typedef struct {
    FATFS* fs;                          // for the life of the system
    char path[STORAGE_EXT_PREFIX_SIZE]; // "0:/" or "1:/"
} SDData;

static inline SDData* storage_ext_data(StorageData* storage) {
    return (SDData*)storage->data;
}

// Records a FAT result in the handle: the raw code and its mapping. True for FR_OK.
bool storage_ext_set_error(File* file, FRESULT result);
// A directory entry as the storage interface reports it.
void storage_ext_fill_info(const FILINFO* entry, FileInfo* fileinfo);

// ---- The FS_Api operations ------------------------------------------------------------------

bool storage_ext_file_open(
    StorageData* storage,
    File* file,
    const char* path,
    FS_AccessMode access_mode,
    FS_OpenMode open_mode);
bool storage_ext_file_close(StorageData* storage, File* file);
uint16_t
storage_ext_file_read(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read);
uint16_t
storage_ext_file_write(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write);
bool storage_ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start);
uint64_t storage_ext_file_tell(StorageData* storage, File* file);
bool storage_ext_file_truncate(StorageData* storage, File* file);
uint64_t storage_ext_file_size(StorageData* storage, File* file);
bool storage_ext_file_sync(StorageData* storage, File* file);
bool storage_ext_file_eof(StorageData* storage, File* file);

bool storage_ext_dir_open(StorageData* storage, File* file, const char* path);
bool storage_ext_dir_close(StorageData* storage, File* file);
bool storage_ext_dir_read(
    StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_ext_dir_rewind(StorageData* storage, File* file);

FS_Error storage_ext_common_stat(StorageData* storage, const char* path, FileInfo* fileinfo);
FS_Error storage_ext_common_remove(StorageData* storage, const char* path);
FS_Error storage_ext_common_mkdir(StorageData* storage, const char* path);
FS_Error storage_ext_common_fs_info(
    StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
bool storage_ext_common_equivalent_path(StorageData* storage, const char* path1, const char* path2);

FS_Error sd_format_card(StorageData* storage);
FS_Error sd_card_info(StorageData* storage, SDInfo* info);

// ---- The board (storage_ext_bsp.cpp) ----------------------------------------------------------

// Registers the card's disk for the next volume and writes its prefix; false after two.
bool storage_ext_bsp_register(char prefix[STORAGE_EXT_PREFIX_SIZE]);
// Lets the card be brought up once more if it is not alive: each mount or format asked of the
// backend gets that one try, where requests meeting a card that failed to come up get a quiet
// "not ready".
void storage_ext_bsp_allow_bring_up(void);
// The card's disk, as registered with the FAT layer.
const FatDiskDriver* storage_ext_bsp_disk(void);
// Copies the card's identification into info; false when the card driver has none.
bool storage_ext_bsp_card_info(SDInfo* info);

#ifdef __cplusplus
}
#endif
