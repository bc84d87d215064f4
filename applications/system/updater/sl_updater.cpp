// The bootloader dialogue's object and one run: the UART, the chip's reset lines, reception,
// the watchdog, the Kermit callbacks and progress.
#include "sl_updater_i.h"

#include <stdlib.h>

#include <hal/power/kova_hal_power.h>
#include <hal/serial/kova_hal_serial_control.h>
#include <kova/core/check.h>
#include <kova/core/event_loop_tick.h>
#include <kova/core/log.h>
#include <kova/core/record.h>

#define TAG SL_UPDATER_TAG

#define SL_UPDATER_RX_BUFFER_SIZE 512u
#define SL_UPDATER_TICK_MS 100u
#define SL_UPDATER_BOOTLOADER_BAUD 115200u

void sl_updater_report(SlUpdater* updater, SlUpdaterProgressPhase phase, uint8_t percent) {
    if (updater->progress_callback)
        updater->progress_callback(phase, percent, updater->progress_callback_context);
}

static size_t kermit_src_file_read(void* context, uint8_t* buffer, size_t maximum) {
    SlUpdater* updater = (SlUpdater*)context;
    size_t read = sl_updater_firmware_read(updater, buffer, maximum);
    if (read > 0) {
        updater->firmware_position += read;
        // Size + 1: the upload never reports 100 before the bootloader has the file.
        sl_updater_report(
            updater,
            SL_UPDATER_PROGRESS_PHASE_UPLOADING,
            (uint8_t)(updater->firmware_position * 100u / (updater->firmware_size + 1u)));
    }
    return read;
}

static size_t kermit_comms_send(void* context, const uint8_t* bytes, size_t count) {
    SlUpdater* updater = (SlUpdater*)context;
    KOVA_LOG_T(TAG, "Sending %d bytes", (int)count);
    kova_hal_serial_tx(updater->serial_handle, bytes, count, KovaWaitForever);
    // The peer answers only once the packet has left the wire: time for the next bytes.
    sl_updater_firmware_prefetch(updater);
    return count;
}

static const kermit_io_t kermit_io = {
    .src_file_read = kermit_src_file_read,
    .comms_send = kermit_comms_send,
};

// Interrupt context: moves every received byte to the event loop without waiting.
static void
sl_updater_rx_callback(KovaHalSerialHandle* handle, KovaHalSerialRxEvent event, void* context) {
    (void)event;
    SlUpdater* updater = (SlUpdater*)context;
    while (kova_hal_serial_rx_available(handle)) {
        uint8_t byte = kova_hal_serial_rx(handle);
        if (kova_stream_buffer_send(updater->rx_buffer, &byte, 1, 0) != 1)
            updater->rx_overflow = true;
    }
}

// Text that no prompt matched is kept only as long as a prompt could still end in it.
static void sl_updater_trim_prompt_text(SlUpdater* updater) {
    const size_t size = kova_string_size(updater->rx_string);
    if (size > SL_UPDATER_PROMPT_TEXT_MAX)
        kova_string_right(updater->rx_string, size - SL_UPDATER_PROMPT_TEXT_MAX);
}

static void sl_updater_rx_data(void* object, void* context) {
    (void)object;
    SlUpdater* updater = (SlUpdater*)context;
    kova_event_loop_timer_start(updater->idle_timer, updater->idle_interval);
    uint8_t chunk[64];
    size_t got;
    while ((got = kova_stream_buffer_receive(updater->rx_buffer, chunk, sizeof(chunk), 0)) > 0) {
        for (size_t i = 0; i < got; i++)
            kova_string_push_back(updater->rx_string, (char)chunk[i]);
    }
    // The bootloader sent faster than the dialogue could take it: the text is no longer whole.
    if (updater->rx_overflow) {
        KOVA_LOG_E(TAG, "Receive buffer overflow");
        sl_updater_stop(updater);
        return;
    }
    sl_updater_dialogue_step(updater);
    sl_updater_trim_prompt_text(updater);
}

static void sl_updater_watchdog_start(SlUpdater* updater, uint32_t interval) {
    updater->idle_interval = interval;
    kova_event_loop_timer_start(updater->idle_timer, interval);
}

static void sl_updater_idle_timeout(void* context) {
    SlUpdater* updater = (SlUpdater*)context;
    const uint32_t install_ms = updater->install_timeout_seconds * 1000u;
    if (updater->bootloader_state == Si917BootloaderStateWaitInstall &&
        updater->idle_interval != install_ms) {
        // Silence after the upload: the bootloader is installing.
        sl_updater_watchdog_start(updater, install_ms);
        KOVA_LOG_I(
            TAG, "Setting install timeout to %d seconds", (int)updater->install_timeout_seconds);
        return;
    }
    KOVA_LOG_W(TAG, "Watchdog expired");
    sl_updater_stop(updater);
}

void sl_updater_progressed(SlUpdater* updater) {
    const uint32_t deadline = updater->bootloader_state == Si917BootloaderStateWaitInstall
                                  ? updater->install_timeout_seconds * 1000u
                                  : SL_UPDATER_STEP_DEADLINE_MS;
    kova_event_loop_timer_start(updater->step_timer, deadline);
}

void sl_updater_enter(SlUpdater* updater, Si917BootloaderState state) {
    updater->bootloader_state = state;
    sl_updater_progressed(updater);
}

// A bootloader that talks without getting anywhere (line noise, a print loop, another device on
// the line) keeps the watchdog quiet; this deadline still ends the run.
static void sl_updater_step_timeout(void* context) {
    SlUpdater* updater = (SlUpdater*)context;
    if (updater->bootloader_state == Si917BootloaderStateWaitInstall)
        KOVA_LOG_W(TAG, "Install timeout expired");
    else
        KOVA_LOG_W(TAG, "Step deadline expired");
    sl_updater_stop(updater);
}

static void sl_updater_tick(void* context) {
    SlUpdater* updater = (SlUpdater*)context;
    const uint32_t interval = updater->idle_interval;
    if (updater->bootloader_state != Si917BootloaderStateWaitInstall ||
        interval != updater->install_timeout_seconds * 1000u)
        return;
    const uint32_t remaining = kova_event_loop_timer_get_remaining_time(updater->idle_timer);
    sl_updater_report(
        updater,
        SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL,
        (uint8_t)((interval - remaining) * 100u / interval));
}

SlUpdater* sl_updater_alloc(void) {
    KOVA_LOG_I(TAG, "Starting");
    SlUpdater* updater = (SlUpdater*)malloc(sizeof(SlUpdater));
    updater->event_loop = kova_event_loop_alloc();
    updater->rx_buffer = kova_stream_buffer_alloc(SL_UPDATER_RX_BUFFER_SIZE, 1);
    updater->rx_string = kova_string_alloc();
    updater->kermit = kermit_alloc(&kermit_io, updater);
    updater->storage = (Storage*)kova_record_open(RECORD_STORAGE);
    updater->firmware_file = storage_file_alloc(updater->storage);
    updater->ahead = sl_updater_firmware_ahead_alloc();
    sl_updater_firmware_reset(updater);
    updater->serial_handle = NULL;
    updater->bootloader_state = Si917BootloaderStateInit;
    updater->baud_throttle = 0;
    updater->install_timeout_seconds = 1;
    updater->is_stack_image = false;
    updater->progress_callback = NULL;
    updater->progress_callback_context = NULL;
    updater->rx_overflow = false;
    updater->idle_timer = kova_event_loop_timer_alloc(
        updater->event_loop, sl_updater_idle_timeout, KovaEventLoopTimerTypePeriodic, updater);
    updater->step_timer = kova_event_loop_timer_alloc(
        updater->event_loop, sl_updater_step_timeout, KovaEventLoopTimerTypeOnce, updater);
    kova_event_loop_subscribe_stream_buffer(
        updater->event_loop, updater->rx_buffer, KovaEventLoopEventIn, sl_updater_rx_data, updater);
    kova_event_loop_tick_set(updater->event_loop, SL_UPDATER_TICK_MS, sl_updater_tick, updater);
    return updater;
}

void sl_updater_free(SlUpdater* updater) {
    kova_check(updater);
    kova_check(!updater->serial_handle);
    kova_event_loop_tick_set(updater->event_loop, 0, NULL, NULL);
    kova_event_loop_timer_free(updater->idle_timer);
    kova_event_loop_timer_free(updater->step_timer);
    kova_event_loop_unsubscribe(updater->event_loop, updater->rx_buffer);
    kova_string_free(updater->rx_string);
    kova_stream_buffer_free(updater->rx_buffer);
    kova_event_loop_free(updater->event_loop);
    kermit_free(updater->kermit);
    storage_file_free(updater->firmware_file);
    free(updater->ahead);
    kova_record_close(RECORD_STORAGE);
    free(updater);
    KOVA_LOG_I(TAG, "Stopped");
}

void sl_updater_set_progress_callback(
    SlUpdater* updater, SlUpdaterProgressCallback callback, void* context) {
    kova_check(updater);
    updater->progress_callback = callback;
    updater->progress_callback_context = context;
}

static bool sl_update_inner_run(SlUpdater* updater) {
    kermit_reset_state(updater->kermit);
    sl_updater_watchdog_start(updater, SL_UPDATER_WATCHDOG_MS);
    sl_updater_enter(updater, Si917BootloaderStateInit);
    updater->rx_overflow = false;

    updater->serial_handle = kova_hal_serial_control_acquire(KovaHalSerialIdUsart2);
    if (!updater->serial_handle) {
        KOVA_LOG_E(TAG, "UART is busy");
        kova_event_loop_timer_stop(updater->idle_timer);
        kova_event_loop_timer_stop(updater->step_timer);
        return false;
    }
    kova_hal_serial_init(updater->serial_handle, SL_UPDATER_BOOTLOADER_BAUD);
    kova_hal_serial_set_callback(updater->serial_handle, NULL, sl_updater_rx_callback, updater);
    kova_hal_serial_async_rx_start(updater->serial_handle, false);

    kova_hal_power_reset_917(true);
    const uint8_t wake = 0x00;
    kova_hal_serial_tx(updater->serial_handle, &wake, 1, KovaWaitForever);

    kova_event_loop_run(updater->event_loop);
    const bool result = updater->bootloader_state == Si917BootloaderStateInstallSuccess;

    kova_hal_power_reset_917(false);
    kova_event_loop_timer_stop(updater->idle_timer);
    kova_event_loop_timer_stop(updater->step_timer);
    kova_hal_serial_async_rx_stop(updater->serial_handle);
    kova_hal_serial_set_callback(updater->serial_handle, NULL, NULL, NULL);
    kova_hal_serial_control_release(updater->serial_handle);
    updater->serial_handle = NULL;
    return result;
}

bool sl_updater_run(
    SlUpdater* updater,
    const char* firmware_path,
    bool use_stack_image,
    uint8_t install_timeout_s,
    uint8_t baud_throttle_ratio) {
    kova_check(updater);
    kova_check(firmware_path);
    kova_check(!updater->serial_handle);
    kova_check(baud_throttle_ratio <= SL_UPDATER_BAUD_THROTTLE_MAX);
    // The install progress is a share of this time: none at all leaves nothing to wait for.
    if (install_timeout_s == 0) {
        KOVA_LOG_E(TAG, "Invalid install timeout: 0 seconds");
        return false;
    }
    updater->is_stack_image = use_stack_image;
    updater->install_timeout_seconds = install_timeout_s;
    updater->baud_throttle = baud_throttle_ratio;
    if (!storage_file_open(updater->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KOVA_LOG_E(TAG, "Failed to open firmware file");
        storage_file_close(updater->firmware_file);
        return false;
    }
    updater->firmware_size = storage_file_size(updater->firmware_file);
    updater->firmware_position = 0;
    sl_updater_firmware_reset(updater);
    const bool result = sl_update_inner_run(updater);
    storage_file_close(updater->firmware_file);
    return result;
}
