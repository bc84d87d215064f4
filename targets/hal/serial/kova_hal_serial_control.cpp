// The port control: its thread, which alone changes who holds a port, and the calls that send it
// requests.
#include "kova_hal_serial_control_internal.h"

#include <stdlib.h>

#include <kova/core/check.h>

#include "kova_hal_serial_internal.h"

#define KOVA_HAL_SERIAL_CONTROL_QUEUE_SIZE 8u
#define KOVA_HAL_SERIAL_CONTROL_STACK_SIZE 512u
#define KOVA_HAL_SERIAL_CONTROL_LOG_BAUD_MIN 9600u
#define KOVA_HAL_SERIAL_CONTROL_LOG_BAUD_MAX 4000000u

constinit static KovaHalSerialControl* kova_hal_serial_control = NULL;

// ---- on the control thread ----------------------------------------------------------------------

static void kova_hal_serial_control_acquire_port(
    KovaHalSerialControl* control, KovaHalSerialId id, KovaHalSerialHandle** result) {
    KovaHalSerialHandle* handle = &control->handles[id];
    if (handle->in_use) {
        *result = NULL;
        return;
    }
    if (id == control->log_config_serial_id)
        kova_hal_serial_control_log_set_handle(control, NULL);
    handle->in_use = true;
    *result = handle;
}

static void
kova_hal_serial_control_release_port(KovaHalSerialControl* control, KovaHalSerialHandle* handle) {
    if (kova_hal_serial_is_initialized(handle))
        kova_hal_serial_deinit(handle);
    handle->in_use = false;
    if (handle->id == control->log_config_serial_id)
        kova_hal_serial_control_log_set_handle(control, handle);
}

static void kova_hal_serial_control_logging(
    KovaHalSerialControl* control, const KovaHalSerialControlLogging* config) {
    control->log_config_serial_id = config->id;
    control->log_config_baud_rate = config->baud_rate;
    KovaHalSerialHandle* handle = NULL;
    if (config->id < KovaHalSerialIdMax && !control->handles[config->id].in_use)
        handle = &control->handles[config->id];
    kova_hal_serial_control_log_set_handle(control, handle);
}

// Serves requests in order until a stop has come and the queue is empty; the stop is answered
// last, when nothing will be served any more.
static int32_t kova_hal_serial_control_thread(void* context) {
    KovaHalSerialControl* control = (KovaHalSerialControl*)context;
    KovaApiLock stop = NULL;
    while (!stop || kova_message_queue_get_count(control->queue) > 0) {
        KovaHalSerialControlMessage message;
        kova_check(
            kova_message_queue_get(control->queue, &message, KovaWaitForever) == KovaStatusOk);
        switch (message.type) {
        case KovaHalSerialControlMessageTypeStop:
            stop = message.api_lock;
            continue;
        case KovaHalSerialControlMessageTypeAcquire:
            kova_hal_serial_control_acquire_port(
                control,
                *(const KovaHalSerialId*)message.input,
                (KovaHalSerialHandle**)message.output);
            break;
        case KovaHalSerialControlMessageTypeRelease:
            kova_hal_serial_control_release_port(control, (KovaHalSerialHandle*)message.input);
            break;
        case KovaHalSerialControlMessageTypeIsBusy:
            *(bool*)message.output =
                control->handles[*(const KovaHalSerialId*)message.input].in_use;
            break;
        case KovaHalSerialControlMessageTypeLogging:
            kova_hal_serial_control_logging(
                control, (const KovaHalSerialControlLogging*)message.input);
            break;
        default:
            kova_crash();
        }
        kova_api_lock_unlock(message.api_lock);
    }
    kova_api_lock_unlock(stop);
    return 0;
}

// ---- on the callers' threads --------------------------------------------------------------------

static void kova_hal_serial_control_request(
    KovaHalSerialControlMessageType type, const void* input, void* output) {
    KovaHalSerialControl* control = kova_hal_serial_control;
    kova_check(control);
    KovaApiLock lock = kova_api_lock_alloc();
    KovaHalSerialControlMessage message = {
        .type = type, .api_lock = lock, .input = input, .output = output};
    // The check and the put are one step under the mutex: a request either is queued ahead of
    // the stop, and served before the thread ends, or finds the stop sent and is refused. Checked
    // apart, a request could be queued after the thread had ended and wait for ever.
    kova_check(kova_mutex_acquire(control->request_mutex, KovaWaitForever) == KovaStatusOk);
    kova_check(!control->stopping);
    control->stopping = type == KovaHalSerialControlMessageTypeStop;
    kova_check(kova_message_queue_put(control->queue, &message, KovaWaitForever) == KovaStatusOk);
    kova_check(kova_mutex_release(control->request_mutex) == KovaStatusOk);
    kova_api_lock_wait(lock);
    kova_api_lock_free(lock);
}

void kova_hal_serial_control_init(void) {
    kova_check(kova_hal_serial_control == NULL);
    KovaHalSerialControl* control = (KovaHalSerialControl*)malloc(sizeof(KovaHalSerialControl));
    for (uint32_t id = 0; id < KovaHalSerialIdMax; id++)
        control->handles[id] = KovaHalSerialHandle{.id = (KovaHalSerialId)id, .in_use = false};
    control->queue = kova_message_queue_alloc(
        KOVA_HAL_SERIAL_CONTROL_QUEUE_SIZE, sizeof(KovaHalSerialControlMessage));
    control->log_config_serial_id = KovaHalSerialIdMax;
    control->log_handler = kova_hal_serial_control_log_handler(control);
    control->log_serial = NULL;
    control->stopping = false;
    control->request_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    // Published before the thread starts: a request may come as soon as init returns.
    kova_hal_serial_control = control;
    // An ordinary thread, not a service thread: a stop ends it.
    control->thread = kova_thread_alloc_ex(
        "SerialControlDriver",
        KOVA_HAL_SERIAL_CONTROL_STACK_SIZE,
        kova_hal_serial_control_thread,
        control);
    kova_thread_set_priority(control->thread, KovaThreadPriorityHighest);
    kova_thread_start(control->thread);
}

KovaHalSerialHandle* kova_hal_serial_control_acquire(KovaHalSerialId id) {
    kova_check((uint32_t)id < KovaHalSerialIdMax);
    KovaHalSerialHandle* handle = NULL;
    kova_hal_serial_control_request(KovaHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void kova_hal_serial_control_release(KovaHalSerialHandle* handle) {
    KovaHalSerialControl* control = kova_hal_serial_control;
    kova_check(control && handle);
    kova_check((uint32_t)handle->id < KovaHalSerialIdMax);
    kova_check(handle == &control->handles[handle->id] && handle->in_use);
    kova_hal_serial_control_request(KovaHalSerialControlMessageTypeRelease, handle, NULL);
}

bool kova_hal_serial_control_is_busy(KovaHalSerialId id) {
    kova_check((uint32_t)id < KovaHalSerialIdMax);
    bool busy = false;
    kova_hal_serial_control_request(KovaHalSerialControlMessageTypeIsBusy, &id, &busy);
    return busy;
}

void kova_hal_serial_control_set_logging_config(KovaHalSerialId id, uint32_t baud_rate) {
    kova_check((uint32_t)id <= KovaHalSerialIdMax);
    kova_check(
        baud_rate >= KOVA_HAL_SERIAL_CONTROL_LOG_BAUD_MIN &&
        baud_rate <= KOVA_HAL_SERIAL_CONTROL_LOG_BAUD_MAX);
    kova_check(kova_hal_serial_baud_rate_valid(baud_rate));
    if (!kova_hal_serial_control)
        return;
    KovaHalSerialControlLogging config = {.id = id, .baud_rate = baud_rate};
    kova_hal_serial_control_request(KovaHalSerialControlMessageTypeLogging, &config, NULL);
}

void kova_hal_serial_control_stop(void) {
    kova_hal_serial_control_request(KovaHalSerialControlMessageTypeStop, NULL, NULL);
}
