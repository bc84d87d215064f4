#pragma once
// The USB Power Delivery sink of the power service: Type-C detection on the CC lines, the
// passive current of the source's advertisement, and a contract negotiated over UCPD1 (5 V
// first, other voltages on request). It lives on the power thread: its message queue is served
// by the power service's event loop through power_usb_pd_msg_handler.

#include <stdbool.h>
#include <stdint.h>

#include <kova/core/message_queue.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_USB_PD_CAP_MAX 7u

typedef struct {
    uint32_t voltage_min; // mV
    uint32_t voltage_max; // mV
    uint32_t current_max; // mA
    uint8_t pdo_id;       // 1-based position in the source's list
    bool is_fixed;
} PowerUsbPdCap;

typedef struct {
    uint32_t passive_mode_current; // mA, from the Type-C advertisement
    uint8_t cap_number;
    uint8_t cc_line;        // 0 detached, 1 CC1, 2 CC2
    uint8_t cap_id_current; // position of the accepted contract, 0 none
    PowerUsbPdCap cap[POWER_USB_PD_CAP_MAX];
} PowerUsbPdCapability;

typedef struct PowerUsbPd PowerUsbPd;

// Power thread. Creates the sink (not started) with its queue, timers, semaphore and mutex;
// hands the queue back for the caller's event loop.
PowerUsbPd* power_usb_pd_alloc(KovaMessageQueue** queue);
// The event-loop callback for the queue power_usb_pd_alloc handed back (power thread).
void power_usb_pd_msg_handler(void* object, void* context);
// Any thread. Asks the sink to start (once: a second start stops the system with
// "kova_check failed" on the power thread). Waits for room in the queue.
void power_usb_pd_start(PowerUsbPd* pd);
// Any thread. Asks for a contract at voltage_mv; current_ma 0 is the chosen capability's
// maximum. Waits for room in the queue.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
// Any thread. Copies the source's capabilities and the sink's line state under the sink's
// mutex. Null arguments: "kova_assert failed".
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);

#ifdef __cplusplus
}
#endif
