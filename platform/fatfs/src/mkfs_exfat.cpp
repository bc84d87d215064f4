// Formatting exFAT volumes: boot region and its backup, FAT, allocation bitmap, up-case table
// and an empty root folder (holding the bitmap, up-case and empty label entries).

#include "mkfs.h"

#define EXFAT_MIN_SECTORS 2048  // 1 MiB
#define EXFAT_FAT_OFFSET_MIN 24 // after the boot region and its backup

static void upcase_measure(DWORD* bytes, DWORD* sum) {
    FatUpcaseWriter w = {0, 0};
    WORD words[32];
    UINT n;
    *bytes = 0;
    *sum = 0;
    while ((n = fat_upcase_table_words(&w, words, 32)) != 0) {
        for (UINT i = 0; i < n; i++) {
            for (UINT k = 0; k < 2; k++) {
                BYTE b = (BYTE)(words[i] >> (8 * k));
                *sum = ((*sum & 1) ? 0x80000000u : 0) + (*sum >> 1) + b;
            }
        }
        *bytes += 2 * n;
    }
}

static DWORD div_up(QWORD a, QWORD b) {
    return (DWORD)((a + b - 1) / b);
}

bool mkfs_exfat_layout(const MkfsJob* j, DWORD spc, MkfsLayout* L) {
    if (j->size < EXFAT_MIN_SECTORS)
        return false;
    UINT heap_align = j->align > spc ? j->align : spc;
    DWORD fatoff = mkfs_align_up(j->base + EXFAT_FAT_OFFSET_MIN, j->align) - j->base;
    if (fatoff >= j->size)
        return false;
    QWORD nclst = (j->size - fatoff) / spc;
    DWORD fatlen = 0, heap = 0;
    for (UINT round = 0; round < 8; round++) {
        fatlen = div_up((nclst + 2) * 4, SS);
        QWORD heap_abs = mkfs_align_up((LBA_t)(j->base + fatoff + fatlen), heap_align);
        if (heap_abs - j->base >= j->size)
            return false;
        heap = (DWORD)(heap_abs - j->base);
        QWORD n = (j->size - heap) / spc;
        if (n == nclst)
            break;
        nclst = n; // only shrinks, so the FAT computed for the previous count still covers it
    }
    if (nclst == 0 || nclst > 0xFFFFFFF5u)
        return false;
    DWORD ulen, usum;
    upcase_measure(&ulen, &usum);
    QWORD cb = (QWORD)spc * SS;
    DWORD system = div_up(div_up(nclst, 8), cb) + div_up(ulen, cb) + 1;
    if (nclst <= system)
        return false;
    L->type = FS_EXFAT;
    L->spc = spc;
    L->nclst = (DWORD)nclst;
    L->rsvd = fatoff;
    L->fatsz = fatlen;
    L->data = heap;
    L->nroot = 0;
    return true;
}

static BYTE log2_of(DWORD v) {
    BYTE n = 0;
    while (v > 1) {
        v >>= 1;
        n++;
    }
    return n;
}

static void build_boot_sector(const MkfsJob* j, const MkfsLayout* L, DWORD root, BYTE* b) {
    memset(b, 0, SS);
    b[0] = 0xEB;
    b[1] = 0x76;
    b[2] = 0x90;
    memcpy(b + 3, "EXFAT   ", 8);
    st64(b + XBS_PARTITION_OFFSET, j->base);
    st64(b + XBS_VOLUME_LENGTH, j->size);
    st32(b + XBS_FAT_OFFSET, L->rsvd);
    st32(b + XBS_FAT_LENGTH, L->fatsz);
    st32(b + XBS_HEAP_OFFSET, L->data);
    st32(b + XBS_CLUSTER_COUNT, L->nclst);
    st32(b + XBS_ROOT_CLUSTER, root);
    st32(b + XBS_SERIAL, get_fattime());
    st16(b + XBS_REVISION, 0x0100);
    b[XBS_SECTOR_SHIFT] = 9;
    b[XBS_CLUSTER_SHIFT] = log2_of(L->spc);
    b[XBS_FATS] = 1;
    b[XBS_DRIVE] = 0x80;
    b[XBS_PERCENT_IN_USE] = 0xFF; // not kept up to date: "unknown"
    memset(b + XBS_BOOT_CODE, 0xF4, BOOT_SIGNATURE - XBS_BOOT_CODE); // halt
    st16(b + BOOT_SIGNATURE, 0xAA55);
}

static FRESULT write_boot_region(const MkfsJob* j, const MkfsLayout* L, DWORD root) {
    DWORD sum = 0;
    FRESULT res;
    for (UINT s = 0; s < EXFAT_BOOT_REGION; s++) {
        BYTE* b = j->buf;
        if (s == 0) {
            build_boot_sector(j, L, root, b);
        } else if (s < EXFAT_BOOT_REGION - 1) {
            memset(b, 0, SS);
            if (s <= 8)
                st32(b + SS - 4, 0xAA550000); // extended boot sectors
        } else {
            for (UINT i = 0; i < SS; i += 4)
                st32(b + i, sum);
        }
        if (s < EXFAT_BOOT_REGION - 1)
            sum = fat_exfat_boot_checksum(sum, b, s == 0);
        if ((res = mkfs_put(j, s)) != FR_OK)
            return res;
        if ((res = mkfs_put(j, EXFAT_BOOT_REGION + s)) != FR_OK)
            return res;
    }
    return FR_OK;
}

FRESULT mkfs_exfat_write(const MkfsJob* j, const MkfsLayout* L) {
    QWORD cb = (QWORD)L->spc * SS;
    DWORD bitmap_bytes = div_up(L->nclst, 8);
    DWORD nb = div_up(bitmap_bytes, cb);
    DWORD ulen, usum;
    upcase_measure(&ulen, &usum);
    DWORD nu = div_up(ulen, cb);
    DWORD used = nb + nu + 1;
    DWORD up_clust = 2 + nb, root = 2 + nb + nu;
    FRESULT res = mkfs_clear(j, 0, L->data);
    if (res != FR_OK)
        return res;

    // FAT: the two reserved entries, then one chain each for bitmap, up-case table and root.
    DWORD entries = 2 + used;
    for (DWORD s = 0; s * (SS / 4) < entries; s++) {
        memset(j->buf, 0, SS);
        for (DWORD i = 0; i < SS / 4 && s * (SS / 4) + i < entries; i++) {
            DWORD c = s * (SS / 4) + i;
            DWORD v = c == 0 ? 0xFFFFFFF8u : 0xFFFFFFFFu;
            if (c >= 2 && c + 1 != up_clust && c + 1 != root && c != root)
                v = c + 1;
            st32(j->buf + i * 4, v);
        }
        if ((res = mkfs_put(j, L->rsvd + s)) != FR_OK)
            return res;
    }

    // Bitmap: the system clusters are in use.
    for (DWORD s = 0; s < nb * L->spc; s++) {
        memset(j->buf, 0, SS);
        for (DWORD i = 0; i < SS; i++) {
            QWORD first = ((QWORD)s * SS + i) * 8;
            for (UINT bit = 0; bit < 8; bit++) {
                if (first + bit < used)
                    j->buf[i] |= (BYTE)(1u << bit);
            }
        }
        if ((res = mkfs_put(j, L->data + s)) != FR_OK)
            return res;
    }

    FatUpcaseWriter w = {0, 0};
    for (DWORD s = 0; s < nu * L->spc; s++) {
        WORD words[SS / 2];
        UINT n = fat_upcase_table_words(&w, words, SS / 2);
        memset(j->buf, 0, SS);
        for (UINT i = 0; i < n; i++)
            st16(j->buf + 2 * i, words[i]);
        if ((res = mkfs_put(j, L->data + (up_clust - 2) * L->spc + s)) != FR_OK)
            return res;
    }

    DWORD root_sect = L->data + (root - 2) * L->spc;
    if ((res = mkfs_clear(j, root_sect, L->spc)) != FR_OK)
        return res;
    BYTE* ent = j->buf;
    memset(ent, 0, SS);
    ent[0] = 0x83;  // volume label, empty
    ent[32] = 0x81; // allocation bitmap
    st32(ent + 32 + 20, 2);
    st64(ent + 32 + 24, bitmap_bytes);
    ent[64] = 0x82; // up-case table
    st32(ent + 64 + 4, usum);
    st32(ent + 64 + 20, up_clust);
    st64(ent + 64 + 24, ulen);
    if ((res = mkfs_put(j, root_sect)) != FR_OK)
        return res;

    return write_boot_region(j, L, root);
}
