// One request from a client thread to the storage thread.
#include "storage_i.h"

#include <kova/core/check.h>

void storage_message_send(
    Storage* storage, StorageCommand command, SAData* data, SAReturn* return_data) {
    kova_check(storage);
    KovaApiLock lock = kova_api_lock_alloc();
    StorageMessage message = {
        .lock = lock, .command = (uint8_t)command, .data = data, .return_data = return_data};
    kova_check(
        kova_message_queue_put(storage->message_queue, &message, KovaWaitForever) == KovaStatusOk);
    kova_api_lock_wait(lock);
    kova_api_lock_free(lock);
}
