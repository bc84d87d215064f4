// The bootloader dialogue: what each state waits for and answers.
#include "sl_updater_i.h"

#include <hal/power/kova_hal_power.h>
#include <kova/core/check.h>
#include <kova/core/log.h>
#include <kova/core/thread.h>

#define TAG SL_UPDATER_TAG

#define SL_UPDATER_AUTO_BAUD_TIMEOUT_MS 13000u
#define SL_UPDATER_IMAGE_TYPE_DELAY_MS 10u
#define SL_UPDATER_KERMIT_TIMEOUT_S 2u

static const SlUpdaterBaudrate sl_updater_baudrates[] = {
    {'4', 921600},
    {'3', 460800},
    {'2', 230400},
    {'5', 115200},
    {'1', 38400},
    {'0', 9600},
};
#define SL_UPDATER_BAUDRATE_COUNT (sizeof(sl_updater_baudrates) / sizeof(sl_updater_baudrates[0]))

const SlUpdaterBaudrate* sl_updater_baudrate(uint8_t throttle) {
    // The throttle one past the table stays at its slowest speed.
    if (throttle >= SL_UPDATER_BAUDRATE_COUNT)
        throttle = SL_UPDATER_BAUDRATE_COUNT - 1;
    return &sl_updater_baudrates[throttle];
}

// A prompt counts as seen anywhere in the text received; seeing it consumes all of that text.
static bool sl_updater_check_rx_for(SlUpdater* updater, const char* prompt) {
    if (kova_string_search_str(updater->rx_string, prompt, 0) == KovaStringFailure)
        return false;
    kova_string_reset(updater->rx_string);
    return true;
}

static void sl_updater_send_char(SlUpdater* updater, char c) {
    uint8_t byte = (uint8_t)c;
    kova_hal_serial_tx(updater->serial_handle, &byte, 1, KovaWaitForever);
}

void sl_updater_stop(SlUpdater* updater) {
    KOVA_LOG_I(TAG, "Stopping event loop, state: %d", (int)updater->bootloader_state);
    kova_event_loop_stop(updater->event_loop);
}

static void sl_updater_change_baud_rate(SlUpdater* updater) {
    const SlUpdaterBaudrate* rate = sl_updater_baudrate(updater->baud_throttle);
    sl_updater_send_char(updater, rate->menu_char);
    char request[2] = {rate->menu_char, '\0'};
    KOVA_LOG_I(TAG, "UART Baud Rate speed request sent: %s", request);
    kova_hal_serial_set_baud_rate(updater->serial_handle, rate->baud);
    KOVA_LOG_I(
        TAG, "Reference baud set %ld", (long)kova_hal_serial_get_baud_rate(updater->serial_handle));
    sl_updater_send_char(updater, 'U');
    if (kova_hal_serial_set_auto_baud_rate(
            updater->serial_handle,
            KovaHalSerialAutoBaudRateMode0x55Frame,
            SL_UPDATER_AUTO_BAUD_TIMEOUT_MS)) {
        KOVA_LOG_I(
            TAG,
            "Baud rate auto set %ld",
            (long)kova_hal_serial_get_baud_rate(updater->serial_handle));
    } else {
        KOVA_LOG_E(TAG, "Baud rate auto set failed");
    }
    sl_updater_enter(updater, Si917BootloaderStateChangeBaudRateNewLeader);
}

static void sl_updater_check_baud_confirmed(SlUpdater* updater) {
    if (sl_updater_check_rx_for(updater, "Baud Rate was updated successfully!")) {
        KOVA_LOG_I(
            TAG,
            "BL baud rate set to %ld",
            (long)sl_updater_baudrate(updater->baud_throttle)->baud);
        sl_updater_enter(updater, Si917BootloaderStateSetImageType);
    }
}

static void sl_updater_kermit_send(SlUpdater* updater) {
    kermit_t* kermit = updater->kermit;
    if (kermit_is_active(kermit)) {
        const uint8_t seq = kermit->seq_counter;
        const kermit_file_transfer_state_t transfer = kermit->file_transfer_state;
        size_t size = kova_string_size(updater->rx_string);
        bool ok = size == 0 ||
                  kermit_feed_serial_data(
                      kermit, (const uint8_t*)kova_string_get_cstr(updater->rx_string), size);
        kova_string_reset(updater->rx_string);
        if (!ok) {
            KOVA_LOG_E(TAG, "Kermit error");
            sl_updater_stop(updater);
            return;
        }
        // An accepted answer sends the next packet or ends the transfer.
        if (kermit->seq_counter != seq || kermit->file_transfer_state != transfer)
            sl_updater_progressed(updater);
        // Once the last answer is in, the chip installs, perhaps silently: that is the install
        // wait, not a dialogue step waiting for more bytes.
        if (kermit_is_active(kermit))
            return;
    }
    KOVA_LOG_I(TAG, "Kermit upload complete");
    sl_updater_enter(updater, Si917BootloaderStateWaitInstall);
    sl_updater_report(updater, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0);
}

void sl_updater_dialogue_step(SlUpdater* updater) {
    const bool stack = updater->is_stack_image;
    switch (updater->bootloader_state) {
    case Si917BootloaderStateInit:
        if (sl_updater_check_rx_for(updater, "Enter 'U'")) {
            sl_updater_send_char(updater, 'U');
            KOVA_LOG_I(TAG, "Leader sent: %c", 'U');
            sl_updater_enter(updater, Si917BootloaderStateBoot);
        }
        break;
    case Si917BootloaderStateBoot:
        if (sl_updater_check_rx_for(updater, "Change UART Baud Rate\r\n")) {
            sl_updater_send_char(updater, 'b');
            KOVA_LOG_I(TAG, "UART Baud Rate change request sent: %c", 'b');
            sl_updater_enter(updater, Si917BootloaderStateChangeBaudRate);
        }
        break;
    case Si917BootloaderStateChangeBaudRate:
        if (sl_updater_check_rx_for(updater, "5 115200\r\n"))
            sl_updater_change_baud_rate(updater);
        break;
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // Every arrival gets another leader until the bootloader confirms the new speed.
        sl_updater_send_char(updater, 'U');
        KOVA_LOG_I(TAG, "New Leader sent: %c", 'U');
        sl_updater_check_baud_confirmed(updater);
        break;
    case Si917BootloaderStateChangeBaudRateSuccess:
        sl_updater_check_baud_confirmed(updater);
        break;
    case Si917BootloaderStateSetImageType:
        if (sl_updater_check_rx_for(updater, "Enter Next Command")) {
            kova_delay_ms(SL_UPDATER_IMAGE_TYPE_DELAY_MS);
            char type = stack ? 'B' : '4';
            sl_updater_send_char(updater, type);
            KOVA_LOG_I(TAG, "Image type set to: %c", type);
            sl_updater_enter(updater, Si917BootloaderStateSetImageSlot);
        }
        break;
    case Si917BootloaderStateSetImageSlot:
        if (sl_updater_check_rx_for(
                updater, stack ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)")) {
            char slot = stack ? '0' : '1';
            sl_updater_send_char(updater, slot);
            KOVA_LOG_I(TAG, "Image slot set to: %c", slot);
            sl_updater_enter(updater, Si917BootloaderStateKermitInit);
        }
        break;
    case Si917BootloaderStateKermitInit:
        if (sl_updater_check_rx_for(
                updater, stack ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)")) {
            KOVA_LOG_W(TAG, "Kermit init");
            sl_updater_enter(updater, Si917BootloaderStateKermitSend);
            if (!kermit_start(updater->kermit, SL_UPDATER_KERMIT_TIMEOUT_S)) {
                KOVA_LOG_E(TAG, "Kermit error");
                sl_updater_stop(updater);
            }
        }
        break;
    case Si917BootloaderStateKermitSend:
        sl_updater_kermit_send(updater);
        break;
    case Si917BootloaderStateWaitInstall:
        if (sl_updater_check_rx_for(updater, "Upgradation Successful")) {
            KOVA_LOG_W(TAG, "Install success");
            sl_updater_enter(updater, Si917BootloaderStateInstallSuccess);
            sl_updater_stop(updater);
        } else if (sl_updater_check_rx_for(updater, "Upgradation Failed")) {
            KOVA_LOG_E(TAG, "Install failed");
            sl_updater_enter(updater, Si917BootloaderStateInstallFail);
            sl_updater_stop(updater);
        }
        break;
    case Si917BootloaderStateInstallSuccess:
    case Si917BootloaderStateInstallFail:
        sl_updater_stop(updater);
        break;
    default:
        KOVA_LOG_E(TAG, "Invalid state: %d", (int)updater->bootloader_state);
        sl_updater_stop(updater);
        break;
    }
}
