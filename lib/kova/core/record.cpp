// The record registry: one table of names, each with its data, a ready flag and a holder count,
// guarded by a normal mutex. Openers wait on the entry's event flag after releasing the mutex,
// so a waiting opener never blocks a publisher or other openers.
#include <kova/core/record.h>

#include <kova/core/check.h>
#include <kova/core/event_flag.h>
#include <kova/core/mutex.h>

#include <stdlib.h>
#include <string.h>

// Set once the record has data; never cleared, so every later open returns at once.
#define KOVA_RECORD_FLAG_READY 0x00000001u
#define KOVA_RECORD_BUCKETS_INITIAL 8u

typedef struct {
    KovaEventFlag* flags;
    void* data;
    size_t holders_count;
    // NULL is valid data, so whether the name has been published is kept apart from it.
    bool published;
} KovaRecordData;

// Entries never move once allocated: an opener keeps its entry across the unlocked wait.
typedef struct KovaRecordEntry {
    struct KovaRecordEntry* next;
    uint32_t hash;
    char* name;
    KovaRecordData data;
} KovaRecordEntry;

typedef struct {
    KovaMutex* mutex;
    KovaRecordEntry** buckets;
    size_t bucket_count;
    size_t count;
} KovaRecord;

constinit static KovaRecord* kova_record = NULL;

// FNV-1a over the name's bytes.
static uint32_t kova_record_hash(const char* name) {
    uint32_t hash = 2166136261u;
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        hash = (hash ^ *p) * 16777619u;
    }
    return hash;
}

static void kova_record_check(const char* name) {
    kova_check(kova_record);
    kova_check(name);
}

static void kova_record_lock(void) {
    kova_check(kova_mutex_acquire(kova_record->mutex, KovaWaitForever) == KovaStatusOk);
}

static void kova_record_unlock(void) {
    kova_check(kova_mutex_release(kova_record->mutex) == KovaStatusOk);
}

static KovaRecordEntry* kova_record_find(const char* name, uint32_t hash) {
    KovaRecordEntry* entry = kova_record->buckets[hash % kova_record->bucket_count];
    while (entry && (entry->hash != hash || strcmp(entry->name, name) != 0))
        entry = entry->next;
    return entry;
}

static KovaRecordData* kova_record_get(const char* name) {
    KovaRecordEntry* entry = kova_record_find(name, kova_record_hash(name));
    return entry ? &entry->data : NULL;
}

// Doubles the bucket table once there are more entries than buckets.
static void kova_record_grow(void) {
    size_t count = kova_record->bucket_count * 2;
    KovaRecordEntry** buckets = (KovaRecordEntry**)calloc(count, sizeof(KovaRecordEntry*));
    for (size_t i = 0; i < kova_record->bucket_count; i++) {
        KovaRecordEntry* entry = kova_record->buckets[i];
        while (entry) {
            KovaRecordEntry* next = entry->next;
            entry->next = buckets[entry->hash % count];
            buckets[entry->hash % count] = entry;
            entry = next;
        }
    }
    free(kova_record->buckets);
    kova_record->buckets = buckets;
    kova_record->bucket_count = count;
}

static KovaRecordData* kova_record_put(const char* name, KovaRecordData data) {
    if (kova_record->count >= kova_record->bucket_count)
        kova_record_grow();
    KovaRecordEntry* entry = (KovaRecordEntry*)malloc(sizeof(KovaRecordEntry));
    entry->hash = kova_record_hash(name);
    // The caller's buffer may be reused once the call returns.
    size_t size = strlen(name) + 1;
    entry->name = (char*)malloc(size);
    memcpy(entry->name, name, size);
    entry->data = data;
    KovaRecordEntry** bucket = &kova_record->buckets[entry->hash % kova_record->bucket_count];
    entry->next = *bucket;
    *bucket = entry;
    kova_record->count++;
    return &entry->data;
}

static KovaRecordData* kova_record_data_get_or_create(const char* name) {
    KovaRecordData* record = kova_record_get(name);
    if (record)
        return record;
    KovaRecordData data = {kova_event_flag_alloc(), NULL, 0, false};
    return kova_record_put(name, data);
}

void kova_record_init(void) {
    kova_check(kova_record == NULL);
    KovaRecord* registry = (KovaRecord*)malloc(sizeof(KovaRecord));
    registry->mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    registry->bucket_count = KOVA_RECORD_BUCKETS_INITIAL;
    registry->buckets = (KovaRecordEntry**)calloc(registry->bucket_count, sizeof(KovaRecordEntry*));
    kova_record = registry;
}

void kova_record_create(const char* name, void* data) {
    kova_record_check(name);

    kova_record_lock();
    KovaRecordData* record = kova_record_data_get_or_create(name);
    kova_check(!record->published);
    record->data = data;
    record->published = true;
    // Set under the lock and after the data, so a woken opener reads the published pointer.
    kova_event_flag_set(record->flags, KOVA_RECORD_FLAG_READY);
    kova_record_unlock();
}

void* kova_record_open(const char* name) {
    kova_record_check(name);

    kova_record_lock();
    KovaRecordData* record = kova_record_data_get_or_create(name);
    record->holders_count++;
    kova_record_unlock();

    uint32_t ready = kova_event_flag_wait(
        record->flags, KOVA_RECORD_FLAG_READY, KovaFlagWaitAny | KovaFlagNoClear, KovaWaitForever);
    kova_check(ready == KOVA_RECORD_FLAG_READY);
    return record->data;
}

void kova_record_close(const char* name) {
    kova_record_check(name);

    kova_record_lock();
    KovaRecordData* record = kova_record_get(name);
    kova_check(record);
    kova_check(record->holders_count > 0);
    record->holders_count--;
    kova_record_unlock();
}
