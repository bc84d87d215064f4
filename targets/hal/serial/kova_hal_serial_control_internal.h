#pragma once
// Between the files of the port control: its state and the log attachment.

#include <hal/serial/kova_hal_serial_control.h>
#include <kova/core/api_lock.h>
#include <kova/core/log.h>
#include <kova/core/message_queue.h>
#include <kova/core/mutex.h>
#include <kova/core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaHalSerialControlMessageTypeStop = 0,
    KovaHalSerialControlMessageTypeAcquire = 1,
    KovaHalSerialControlMessageTypeRelease = 2,
    KovaHalSerialControlMessageTypeIsBusy = 3,
    KovaHalSerialControlMessageTypeLogging = 4,
} KovaHalSerialControlMessageType;

typedef struct {
    KovaHalSerialControlMessageType type;
    KovaApiLock api_lock;
    const void* input;
    void* output;
} KovaHalSerialControlMessage;

typedef struct {
    KovaHalSerialId id;
    uint32_t baud_rate;
} KovaHalSerialControlLogging;

typedef struct {
    KovaHalSerialHandle handles[KovaHalSerialIdMax];
    KovaMessageQueue* queue;
    KovaThread* thread;
    KovaHalSerialId log_config_serial_id;
    uint32_t log_config_baud_rate;
    KovaLogHandler log_handler;
    KovaHalSerialHandle* log_serial; // the port the log writes to, or NULL
    bool stopping;                   // a stop was sent: no further request is taken
    KovaMutex* request_mutex;        // makes the stopping check and the queue put one step
} KovaHalSerialControl;

// On the control thread. Moves the log to `handle` at the configured rate (NULL: nowhere),
// de-initialising the port it leaves.
void kova_hal_serial_control_log_set_handle(
    KovaHalSerialControl* control, KovaHalSerialHandle* handle);
// The log handler the control registers while the log is on a port.
KovaLogHandler kova_hal_serial_control_log_handler(KovaHalSerialControl* control);

#ifdef __cplusplus
}
#endif
