// Drive C of the toolkit: files and folders through the storage client interface.
#include "lv_storage_fs_driver.h"

#include <lvgl.h>

#include <kova/core/record.h>
#include <services/storage/storage.h>

static lv_fs_drv_t lv_storage_fs_driver;

static lv_fs_res_t convert(bool ok) {
    return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

static void* fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc((Storage*)drv->user_data);
    FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if (!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return NULL;
    }
    return file;
}

static lv_fs_res_t fs_close(lv_fs_drv_t* drv, void* file_p) {
    (void)drv;
    File* file = (File*)file_p;
    bool ok = storage_file_close(file);
    storage_file_free(file);
    return convert(ok);
}

static lv_fs_res_t fs_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    (void)drv;
    *br = (uint32_t)storage_file_read((File*)file_p, buf, btr);
    return LV_FS_RES_OK;
}

static lv_fs_res_t
fs_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    (void)drv;
    *bw = (uint32_t)storage_file_write((File*)file_p, buf, btw);
    return LV_FS_RES_OK;
}

static lv_fs_res_t fs_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    (void)drv;
    File* file = (File*)file_p;
    uint32_t target = pos;
    if (whence == LV_FS_SEEK_CUR) {
        target = (uint32_t)storage_file_tell(file) + pos;
    } else if (whence == LV_FS_SEEK_END) {
        uint64_t size = storage_file_size(file);
        target = pos <= size ? (uint32_t)(size - pos) : 0;
    }
    return convert(storage_file_seek(file, target, true));
}

static lv_fs_res_t fs_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p) {
    (void)drv;
    *pos_p = (uint32_t)storage_file_tell((File*)file_p);
    return LV_FS_RES_OK;
}

static void* fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc((Storage*)drv->user_data);
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return NULL;
    }
    return dir;
}

static lv_fs_res_t fs_dir_read(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len) {
    (void)drv;
    return convert(
        storage_dir_read((File*)rddir_p, NULL, fn, (uint16_t)(fn_len > 0xFFFF ? 0xFFFF : fn_len)));
}

static lv_fs_res_t fs_dir_close(lv_fs_drv_t* drv, void* rddir_p) {
    (void)drv;
    File* dir = (File*)rddir_p;
    bool ok = storage_dir_close(dir);
    storage_file_free(dir);
    return convert(ok);
}

void lv_storage_driver_init(void) {
    lv_fs_drv_t* drv = &lv_storage_fs_driver;
    lv_fs_drv_init(drv);
    drv->letter = 'C';
    drv->cache_size = 0;
    drv->open_cb = fs_open;
    drv->close_cb = fs_close;
    drv->read_cb = fs_read;
    drv->write_cb = fs_write;
    drv->seek_cb = fs_seek;
    drv->tell_cb = fs_tell;
    drv->dir_open_cb = fs_dir_open;
    drv->dir_read_cb = fs_dir_read;
    drv->dir_close_cb = fs_dir_close;
    drv->user_data = kova_record_open(RECORD_STORAGE);
    lv_fs_drv_register(drv);
}
