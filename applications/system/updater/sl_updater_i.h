#pragma once
// The bootloader dialogue's object, shared by its files.
#include "sl_updater.h"

#include <hal/serial/kova_hal_serial.h>
#include <kova/core/event_loop.h>
#include <kova/core/event_loop_timer.h>
#include <kova/core/kova_string.h>
#include <kova/core/stream_buffer.h>
#include <services/storage/storage.h>

#include "kermit.h"

#define SL_UPDATER_TAG "SlUpdater"

typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4, // never entered
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

struct SlUpdater {
    KovaEventLoop* event_loop;
    KovaStreamBuffer* rx_buffer;
    // Received text not yet consumed by a prompt match or by Kermit.
    KovaString* rx_string;
    KovaHalSerialHandle* serial_handle;
    KovaEventLoopTimer* idle_timer;
    // The run's progress deadline: restarted only by a state change or an accepted Kermit
    // answer, so that a bootloader that keeps talking without getting anywhere still ends.
    KovaEventLoopTimer* step_timer;
    // The watchdog's interval as last started (the timer applies a start only on the loop's next
    // iteration, so its own interval can lag behind).
    uint32_t idle_interval;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Storage* storage;
    File* firmware_file;
    uint64_t firmware_size;
    uint64_t firmware_position; // bytes handed to the Kermit sender
    // The file read ahead (sl_updater_firmware.cpp): ahead_held bytes from ahead_start on;
    // ahead_end once the file gave less than asked; ahead_want, what the sender asked last.
    uint8_t* ahead;
    size_t ahead_start;
    size_t ahead_held;
    size_t ahead_want;
    bool ahead_end;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    // Set by the receive interrupt when rx_buffer had no room: the dialogue has lost bytes.
    volatile bool rx_overflow;
};

// The worker thread, while the image file is open. The read-ahead's buffer (freed with free()),
// its emptying for a file read from its start, the chunk read after a packet was sent when
// less than a chunk is held, and the next bytes for the Kermit sender (fewer only at the end
// of the file or after a failed read; asking for more than half the longest Kermit packet:
// "kova_check failed").
uint8_t* sl_updater_firmware_ahead_alloc(void);
void sl_updater_firmware_reset(SlUpdater* updater);
void sl_updater_firmware_prefetch(SlUpdater* updater);
size_t sl_updater_firmware_read(SlUpdater* updater, uint8_t* buffer, size_t maximum);

#define SL_UPDATER_BAUD_THROTTLE_MAX 6u
#define SL_UPDATER_WATCHDOG_MS 3000u
// Longest a dialogue state, or one Kermit packet, may go without progress. A prompt comes within
// milliseconds and a full packet at the slowest speed of the retries within half a second; the
// automatic speed detection (up to 13 s) blocks inside one step, which ends in a state change.
#define SL_UPDATER_STEP_DEADLINE_MS 10000u
// Text kept while waiting for a prompt: the prompts are a few dozen bytes; older text is dropped.
#define SL_UPDATER_PROMPT_TEXT_MAX 256u

// The line-speed table: the bootloader's menu character for a speed, and the speed.
typedef struct {
    char menu_char;
    uint32_t baud;
} SlUpdaterBaudrate;
const SlUpdaterBaudrate* sl_updater_baudrate(uint8_t throttle);

// One dialogue step, run on the event loop after new bytes arrived in rx_string.
void sl_updater_dialogue_step(SlUpdater* updater);
// Enters a dialogue state and gives it a full deadline (the install time-out for the wait for
// the install result).
void sl_updater_enter(SlUpdater* updater, Si917BootloaderState state);
// Progress within a state (an accepted Kermit answer): a full deadline again.
void sl_updater_progressed(SlUpdater* updater);
// Logs the state and stops the event loop, which ends the run.
void sl_updater_stop(SlUpdater* updater);
void sl_updater_report(SlUpdater* updater, SlUpdaterProgressPhase phase, uint8_t percent);
