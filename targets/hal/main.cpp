// The firmware's main and the body of the "Init" thread.
#include <hal/kova_hal.h>
#include <hal/serial/kova_hal_serial_control.h>

#include <kova/core/thread.h>
#include <kova/kova.h>
#include <kova/vornish.h>

#define INIT_TASK_STACK_SIZE 4096u
#define INIT_TASK_LOG_BAUD_RATE 230400u

// Finishes the bring-up, starts the services and then scrubs finished threads for ever.
static int32_t init_task(void* context) {
    kova_hal_init();
    kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, INIT_TASK_LOG_BAUD_RATE);
    vornish_init();
    kova_background();
    return 0;
}

int main(void) {
    kova_init();
    kova_hal_init_early();

    KovaThread* thread = kova_thread_alloc_ex("Init", INIT_TASK_STACK_SIZE, init_task, NULL);
    kova_thread_set_priority(thread, KovaThreadPriorityInit);
    kova_thread_start(thread);

    kova_run();
}
