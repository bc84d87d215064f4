// Indexes of large exFAT folders: where each entry set lies, by a hash of its name, and where
// room for a new set may first be, so that a lookup, a create and a removal in a folder of
// thousands of files read a few sectors instead of the whole folder.
//
// A folder gets an index when a lookup had to walk more than 4 sectors of it. The index holds
// every file entry that a lookup could take (any file entry with its stream and name entries),
// by the hash of its name as lookups compare names (upper case, trailing dots and blanks left
// off); a lookup reads only the sets whose hash matches and checks each as the walk would. For
// new sets it keeps, per set size, an offset below which no run of free entries of that size
// lies within one sector: a create starts there instead of at the folder's start and finds the
// run the walk from the start would have found, so what is written stays the same. It also keeps
// the folder's clusters in order: a folder that grew between the files written into it has its
// chain spread over the whole table, and following it to an entry read a table sector a cluster.
//
// Indexes live in memory the board lends (fatfs_memory_register): 6 bytes a slot (the entry's
// place and 25 bits of its name's hash), at most seven eighths of the slots used, all indexes
// together at most FAT_INDEX_MAX_BYTES. Without it, or
// when it runs out, folders are walked as before. They are kept for the last four folders
// looked up in, and dropped with everything else the layer keeps at a mount and when a write to
// the drive fails.

#include "fat_internal.h"

#define EXFAT_FILE 0x85
#define EXFAT_STREAM 0xC0
#define EXFAT_NAME 0xC1
#define EXFAT_NAME_UNITS 15

#define SLOT_EMPTY 0xFFFFFFFFu
#define SLOT_GONE 0xFFFFFFFEu
#define INDEXES 4
#define FIRST_SLOTS 256u
#define SET_SIZES 17 // runs of 1..16 entries fit one sector; [0] unused
#define INDEX_FROM_BYTES (4u * SS)

struct FatDirIndex {
    FATFS* fs; // null: unused
    WORD id;   // FATFS::id of the mount it was made in
    DWORD sclust;
    DWORD slots; // a power of two
    DWORD used;  // slots holding a set or a removed one
    // A set's slot: pos holds its file entry's number in the folder (bits 0-22) and bits 16-24
    // of its name's hash, lo bits 0-15; pos is SLOT_EMPTY or SLOT_GONE for no set.
    DWORD* pos;
    WORD* lo;
    DWORD free_from[SET_SIZES];
    DWORD* chain; // the folder's clusters in order, the first chain_len known
    DWORD chain_len, chain_cap;
    DWORD age;
};

static FatDirIndex indexes[INDEXES];
static DWORD index_clock;
static size_t index_bytes; // held by all indexes
static void* (*mem_alloc)(size_t);
static void (*mem_free)(void*);
// The name of a set being indexed: the lookup's own scratch names stay the caller's.
static WORD index_name[FATFS_NAME_MAX + 1];

#define HASH_BITS 0x1FFFFFFu  // kept of a name's hash
#define ENTRY_LIMIT 0x7FFFFEu // entry numbers at and above it would read as no set

static size_t slots_bytes(DWORD slots) {
    return (size_t)slots * (sizeof(DWORD) + sizeof(WORD));
}

static DWORD slot_hash(const FatDirIndex* x, DWORD i) {
    return x->lo[i] | (x->pos[i] >> 23) << 16;
}

static DWORD slot_ofs(const FatDirIndex* x, DWORD i) {
    return (x->pos[i] & 0x7FFFFFu) * DIR_ENTRY;
}

static void drop(FatDirIndex* x) {
    if (x->fs) {
        mem_free(x->pos);
        index_bytes -= slots_bytes(x->slots);
    }
    if (x->chain) {
        mem_free(x->chain);
        index_bytes -= (size_t)x->chain_cap * sizeof(DWORD);
    }
    memset(x, 0, sizeof(*x));
}

void fatfs_memory_register(void* (*alloc)(size_t bytes), void (*release)(void* block)) {
    for (UINT i = 0; i < INDEXES; i++)
        drop(&indexes[i]);
    mem_alloc = alloc;
    mem_free = release;
}

void fat_index_forget(BYTE pdrv) {
    for (UINT i = 0; i < INDEXES; i++) {
        if (indexes[i].fs && indexes[i].fs->pdrv == pdrv)
            drop(&indexes[i]);
    }
}

FatDirIndex* fat_index_of(const DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if (fs->fs_type != FS_EXFAT)
        return NULL;
    for (UINT i = 0; i < INDEXES; i++) {
        FatDirIndex* x = &indexes[i];
        if (x->fs == fs && x->sclust == dp->obj.sclust) {
            if (x->id != fs->id) {
                drop(x); // made in an earlier mount: the medium may have changed since
                return NULL;
            }
            x->age = ++index_clock;
            return x;
        }
    }
    return NULL;
}

// One allocation holds both arrays, places then hash bits; other folders' indexes give way when
// the bound would be passed.
static bool make_slots(FatDirIndex* x, DWORD slots, DWORD** pos, WORD** lo) {
    size_t bytes = slots_bytes(slots);
    while (index_bytes + bytes > FAT_INDEX_MAX_BYTES) {
        FatDirIndex* oldest = NULL;
        for (UINT i = 0; i < INDEXES; i++) {
            FatDirIndex* other = &indexes[i];
            if (other != x && other->fs && (!oldest || other->age < oldest->age))
                oldest = other;
        }
        if (!oldest)
            return false;
        drop(oldest);
    }
    DWORD* block = (DWORD*)mem_alloc(bytes);
    if (!block)
        return false;
    index_bytes += bytes;
    memset(block, 0xFF, (size_t)slots * sizeof(DWORD));
    *pos = block;
    *lo = (WORD*)(block + slots);
    return true;
}

// h is the kept part of the hash, entry the set's number in the folder.
static void put_slot(DWORD* pos, WORD* lo, DWORD slots, DWORD h, DWORD entry, DWORD* used) {
    DWORD mask = slots - 1;
    DWORD i = h & mask;
    while (pos[i] != SLOT_EMPTY && pos[i] != SLOT_GONE)
        i = (i + 1) & mask;
    if (pos[i] == SLOT_EMPTY)
        (*used)++;
    pos[i] = entry | (h >> 16) << 23;
    lo[i] = (WORD)h;
}

// Room for one more set: at seven eighths full the table is made anew without its removed
// slots, as large as keeps the live sets within thirteen sixteenths of it (a folder of 100,000
// files in 131,072 slots). False when the memory is not there.
static bool reserve(FatDirIndex* x) {
    if ((x->used + 1) * 8 <= x->slots * 7)
        return true;
    DWORD live = 0;
    for (DWORD i = 0; i < x->slots; i++)
        live += x->pos[i] < SLOT_GONE;
    DWORD slots = FIRST_SLOTS;
    while ((live + 1) * 16 > slots * 13)
        slots *= 2;
    DWORD* pos;
    WORD* lo;
    DWORD used = 0;
    if (!make_slots(x, slots, &pos, &lo))
        return false;
    for (DWORD i = 0; i < x->slots; i++) {
        if (x->pos[i] < SLOT_GONE)
            put_slot(pos, lo, slots, slot_hash(x, i), x->pos[i] & 0x7FFFFFu, &used);
    }
    mem_free(x->pos);
    index_bytes -= slots_bytes(x->slots);
    x->pos = pos;
    x->lo = lo;
    x->slots = slots;
    x->used = used;
    return true;
}

static bool add(FatDirIndex* x, DWORD h, DWORD at) {
    if (at / DIR_ENTRY >= ENTRY_LIMIT || !reserve(x))
        return false;
    put_slot(x->pos, x->lo, x->slots, h & HASH_BITS, at / DIR_ENTRY, &x->used);
    return true;
}

// The hash of the name of the set whose file entry is at walk's position; walk is left at the
// set's last entry read. *usable is false when the stream and name entries a lookup needs are
// not all there.
static FRESULT set_hash(DIR* walk, bool* usable, DWORD* hash) {
    FATFS* fs = walk->obj.fs;
    *usable = false;
    FRESULT res = fat_win_move(fs, walk->sect);
    if (res != FR_OK)
        return res;
    UINT sc = fs->win[walk->dptr % SS + 1];
    UINT nl = 0;
    for (UINT i = 1; i <= sc; i++) {
        if ((res = fat_dir_next(walk, false)) != FR_OK)
            return res == FR_NO_FILE ? FR_OK : res;
        if ((res = fat_win_move(fs, walk->sect)) != FR_OK)
            return res;
        const BYTE* ent = fs->win + walk->dptr % SS;
        if (i == 1) {
            if (ent[0] != EXFAT_STREAM || ent[3] == 0)
                return FR_OK;
            nl = ent[3];
            continue;
        }
        if (ent[0] != EXFAT_NAME)
            return FR_OK;
        for (UINT j = 0; j < EXFAT_NAME_UNITS; j++) {
            UINT at = (i - 2) * EXFAT_NAME_UNITS + j;
            if (at < nl)
                index_name[at] = ld16(ent + 2 + 2 * j);
        }
        if ((i - 1) * EXFAT_NAME_UNITS >= nl) {
            *hash = fat_name_index_hash(index_name, nl);
            *usable = true;
            return FR_OK;
        }
    }
    return FR_OK;
}

// Appends cluster c as the folder's cluster number n; false when memory is short (the chain is
// then followed through the table as without an index).
static bool chain_put(FatDirIndex* x, DWORD n, DWORD c) {
    if (n != x->chain_len)
        return n < x->chain_len && x->chain[n] == c;
    if (x->chain_len == x->chain_cap) {
        DWORD cap = x->chain_cap ? x->chain_cap * 2 : 64;
        size_t bytes = (size_t)cap * sizeof(DWORD);
        DWORD* grown = index_bytes + bytes > FAT_INDEX_MAX_BYTES ? NULL : (DWORD*)mem_alloc(bytes);
        if (!grown)
            return false;
        if (x->chain) {
            memcpy(grown, x->chain, (size_t)x->chain_len * sizeof(DWORD));
            mem_free(x->chain);
            index_bytes -= (size_t)x->chain_cap * sizeof(DWORD);
        }
        index_bytes += bytes;
        x->chain = grown;
        x->chain_cap = cap;
    }
    x->chain[x->chain_len++] = c;
    return true;
}

// Walks the whole folder into a new index, in the place of the one used longest ago.
static void build(const DIR* dp) {
    FatDirIndex* x = &indexes[0];
    for (UINT i = 1; i < INDEXES; i++) {
        if (indexes[i].age < x->age)
            x = &indexes[i];
    }
    drop(x);
    if (!make_slots(x, FIRST_SLOTS, &x->pos, &x->lo))
        return;
    x->fs = dp->obj.fs;
    x->id = dp->obj.fs->id;
    x->sclust = dp->obj.sclust;
    x->slots = FIRST_SLOTS;
    x->age = ++index_clock;
    DIR walk = *dp;
    const DWORD cluster_bytes = fat_cluster_bytes(walk.obj.fs);
    FRESULT res = fat_dir_seek(&walk, 0);
    while (res == FR_OK) {
        if (walk.dptr % cluster_bytes == 0)
            chain_put(x, walk.dptr / cluster_bytes, walk.clust);
        if ((res = fat_win_move(walk.obj.fs, walk.sect)) != FR_OK)
            break;
        BYTE b0 = walk.obj.fs->win[walk.dptr % SS];
        if (b0 == 0)
            break;
        if (b0 == EXFAT_FILE) {
            DWORD at = walk.dptr, h = 0;
            bool usable;
            if ((res = set_hash(&walk, &usable, &h)) != FR_OK)
                break;
            if (usable && !add(x, h, at)) {
                res = FR_NOT_ENOUGH_CORE;
                break;
            }
        }
        res = fat_dir_next(&walk, false);
    }
    if (res != FR_OK && res != FR_NO_FILE)
        drop(x);
}

void fat_index_walked(const DIR* dp, DWORD walked) {
    if (mem_alloc && dp->obj.fs->fs_type == FS_EXFAT && walked > INDEX_FROM_BYTES &&
        !fat_index_of(dp))
        build(dp);
}

DWORD fat_index_next(const FatDirIndex* x, DWORD h, DWORD* cursor) {
    DWORD mask = x->slots - 1;
    h &= HASH_BITS;
    DWORD i = *cursor == SLOT_EMPTY ? h & mask : (*cursor + 1) & mask;
    for (; x->pos[i] != SLOT_EMPTY; i = (i + 1) & mask) {
        if (x->pos[i] != SLOT_GONE && slot_hash(x, i) == h) {
            *cursor = i;
            return slot_ofs(x, i);
        }
    }
    return FAT_INDEX_END;
}

void fat_index_added(const DIR* dp, DWORD at) {
    FatDirIndex* x = fat_index_of(dp);
    if (x && !add(x, fat_name_index_hash(fat_names.key_up, fat_names.key_len), at))
        drop(x);
}

void fat_index_removing(const DIR* dp, DWORD at) {
    FatDirIndex* x = fat_index_of(dp);
    if (!x)
        return;
    DIR walk = *dp;
    DWORD h = 0;
    bool usable = false;
    FRESULT res = fat_dir_seek(&walk, at);
    if (res == FR_OK)
        res = set_hash(&walk, &usable, &h);
    DWORD cursor = SLOT_EMPTY, found;
    while (res == FR_OK && usable && (found = fat_index_next(x, h, &cursor)) != FAT_INDEX_END) {
        if (found == at) {
            x->pos[cursor] = SLOT_GONE;
            // The freed entries may join free neighbours in their sector.
            for (UINT n = 1; n < SET_SIZES; n++) {
                if (x->free_from[n] > at - at % SS)
                    x->free_from[n] = at - at % SS;
            }
            return;
        }
    }
    drop(x); // a set the index does not know: it no longer tells the folder as it is
}

DWORD fat_index_free_from(const DIR* dp, UINT n) {
    FatDirIndex* x = fat_index_of(dp);
    return x && n < SET_SIZES ? x->free_from[n] : 0;
}

void fat_index_allocated(const DIR* dp, UINT n, DWORD start) {
    FatDirIndex* x = fat_index_of(dp);
    // No run of n lay below start, nor then any longer one.
    for (UINT m = n; x && m < SET_SIZES; m++) {
        if (x->free_from[m] < start)
            x->free_from[m] = start;
    }
}

bool fat_index_cluster(const DIR* dp, DWORD n, DWORD* c) {
    FatDirIndex* x = fat_index_of(dp);
    if (!x || n >= x->chain_len)
        return false;
    *c = x->chain[n];
    return true;
}

void fat_index_cluster_seen(const DIR* dp, DWORD n, DWORD c) {
    FatDirIndex* x = fat_index_of(dp);
    if (x && !chain_put(x, n, c) && n < x->chain_len)
        drop(x); // the chain is not as the index has it
}
