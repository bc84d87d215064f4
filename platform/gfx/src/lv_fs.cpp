// Drive letters and the calls that route paths to their drivers.
#include <string.h>

#include "lv_private.h"

void lv_fs_drv_init(lv_fs_drv_t* drv) {
    memset(drv, 0, sizeof(*drv));
}

static int drive_index(char letter) {
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

void lv_fs_drv_register(lv_fs_drv_t* drv) {
    LV_ASSERT_NULL(drv);
    int i = drive_index(drv->letter);
    LV_ASSERT_MSG(i >= 0, "lv: drive letters are A to Z");
    lv_global.drives[i] = drv;
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    int i = drive_index(letter);
    return i >= 0 ? lv_global.drives[i] : NULL;
}

// The driver of "<letter>:<path>" and the path after the colon.
static lv_fs_drv_t* route(const char* path, const char** rest) {
    if (!path || !path[0] || path[1] != ':')
        return NULL;
    *rest = path + 2;
    return lv_fs_get_drv(path[0]);
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    file_p->file_d = NULL;
    file_p->drv = NULL;
    const char* rest;
    lv_fs_drv_t* drv = route(path, &rest);
    if (!drv)
        return LV_FS_RES_NOT_EX;
    if (drv->ready_cb && !drv->ready_cb(drv))
        return LV_FS_RES_HW_ERR;
    if (!drv->open_cb)
        return LV_FS_RES_NOT_IMP;
    void* f = drv->open_cb(drv, rest, mode);
    if (!f)
        return LV_FS_RES_UNKNOWN;
    file_p->file_d = f;
    file_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if (!file_p->drv)
        return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = file_p->drv->close_cb ? file_p->drv->close_cb(file_p->drv, file_p->file_d)
                                            : LV_FS_RES_NOT_IMP;
    file_p->file_d = NULL;
    file_p->drv = NULL;
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    *br = 0;
    if (!file_p->drv)
        return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->read_cb)
        return LV_FS_RES_NOT_IMP;
    return file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, br);
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    *bw = 0;
    if (!file_p->drv)
        return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->write_cb)
        return LV_FS_RES_NOT_IMP;
    return file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    if (!file_p->drv)
        return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->seek_cb)
        return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    *pos = 0;
    if (!file_p->drv)
        return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->tell_cb)
        return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    rddir_p->dir_d = NULL;
    rddir_p->drv = NULL;
    const char* rest;
    lv_fs_drv_t* drv = route(path, &rest);
    if (!drv)
        return LV_FS_RES_NOT_EX;
    if (!drv->dir_open_cb)
        return LV_FS_RES_NOT_IMP;
    void* d = drv->dir_open_cb(drv, rest);
    if (!d)
        return LV_FS_RES_UNKNOWN;
    rddir_p->dir_d = d;
    rddir_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    if (fn_len)
        fn[0] = 0;
    if (!rddir_p->drv)
        return LV_FS_RES_INV_PARAM;
    if (!rddir_p->drv->dir_read_cb)
        return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    if (!rddir_p->drv)
        return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = rddir_p->drv->dir_close_cb
                          ? rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d)
                          : LV_FS_RES_NOT_IMP;
    rddir_p->dir_d = NULL;
    rddir_p->drv = NULL;
    return res;
}
