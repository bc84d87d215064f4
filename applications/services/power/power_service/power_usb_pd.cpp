// The sink's events on the power thread: start, Type-C line changes, received frames, requests,
// the PPS keep-alive and hard resets.
#include <kova/core/check.h>
#include <kova/core/log.h>
#include <kova/core/record.h>
#include <stdlib.h>
#include <string.h>

#include "power.h"
#include "power_queue.h"
#include "power_usb_pd_i.h"
#include <hal/ucpd/kova_hal_ucpd.h>

#define TAG "UsbPD"
#define PD_QUEUE_SIZE 16u
#define PD_CC_POLL_TICKS 500u
#define PD_PPS_KEEP_ALIVE_TICKS 10000u
#define PD_VOLTAGE_DEFAULT_MV 5000u
#define PD_HRST_LIMIT 2u

static void pd_post(PowerUsbPd* pd, const PdMessage* msg) {
    power_queue_post(pd->message_queue, msg, pd->thread, &pd->dropped);
}

static void pd_post_event(PowerUsbPd* pd, PdEventId event) {
    PdMessage msg = {};
    msg.event = event;
    pd_post(pd, &msg);
}

static void pd_cc_poll_timer_cb(void* context) {
    pd_post_event((PowerUsbPd*)context, PdEventIdCCPoll);
}

static void pd_pps_keep_alive_timer_cb(void* context) {
    pd_post_event((PowerUsbPd*)context, PdEventIdPpsKeepAlive);
}

PowerUsbPd* power_usb_pd_alloc(KovaMessageQueue** queue) {
    kova_assert(queue);
    PowerUsbPd* pd = (PowerUsbPd*)malloc(sizeof(PowerUsbPd));
    pd->message_queue = kova_message_queue_alloc(PD_QUEUE_SIZE, sizeof(PdMessage));
    pd->cc_poll_timer = kova_timer_alloc(pd_cc_poll_timer_cb, KovaTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = kova_timer_alloc(pd_pps_keep_alive_timer_cb, KovaTimerTypeOnce, pd);
    pd->tx_idle_sem = kova_semaphore_alloc(1, 1);
    pd->tx_ack_sem = kova_semaphore_alloc(1, 0);
    pd->cap_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    pd->started = false;
    pd->thread = kova_thread_get_current_id();
    *queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    kova_assert(pd);
    pd_post_event(pd, PdEventIdStart);
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    kova_assert(pd);
    PdMessage msg = {};
    msg.event = PdEventIdRequest;
    msg.request_power.voltage_mv = voltage_mv;
    msg.request_power.current_ma = current_ma;
    pd_post(pd, &msg);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    kova_assert(pd);
    kova_assert(caps);
    kova_check(kova_mutex_acquire(pd->cap_mutex, KovaWaitForever) == KovaStatusOk);
    *caps = pd->caps;
    kova_check(kova_mutex_release(pd->cap_mutex) == KovaStatusOk);
}

static void pd_report(uint32_t voltage_mv, uint32_t current_ma) {
    Power* power = (Power*)kova_record_open(RECORD_POWER);
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    kova_record_close(RECORD_POWER);
}

static void pd_set_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    pd->req_voltage = voltage_mv;
    pd->req_current = current_ma;
}

static void pd_caps_reset(PowerUsbPd* pd, uint32_t passive_current) {
    kova_check(kova_mutex_acquire(pd->cap_mutex, KovaWaitForever) == KovaStatusOk);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = passive_current;
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    kova_check(kova_mutex_release(pd->cap_mutex) == KovaStatusOk);
    pd_report(PD_VOLTAGE_DEFAULT_MV, passive_current);
}

static uint32_t pd_passive_current(uint8_t level) {
    if (level == PdCClineLevel1500ma)
        return PdCClineCurrent1500ma;
    if (level == PdCClineLevel3000ma)
        return PdCClineCurrent3000ma;
    return PdCClineCurrentUsb500ma;
}

static void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t passive = PdCClineCurrentUsb500ma;
    if (pd->cc_line) {
        pd_ucpd_attach(pd);
        passive = pd_passive_current(pd->cc_line_level);
    } else {
        kova_hal_ucpd_detach();
    }
    pd_caps_reset(pd, passive);
}

static void pd_fallback(PowerUsbPd* pd) {
    kova_hal_ucpd_detach();
    pd_caps_reset(pd, pd_passive_current(pd->cc_line_level));
}

// The line a pair of CC states means: exactly one pulled-up line is attached; none or both is
// detached.
static void pd_cc_decode(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    if (cc1 && !cc2) {
        *line = 1;
        *level = cc1;
    } else if (cc2 && !cc1) {
        *line = 2;
        *level = cc2;
    } else {
        *line = 0;
        *level = PdCClineLevelNC;
    }
}

static size_t pd_build_not_supported(uint8_t* buf, const PowerUsbPd* pd, const void* arg) {
    (void)arg;
    return pd_frame_not_supported(buf, pd->src_rev_id, pd->tx_msg_id);
}

static size_t pd_build_sink_caps(uint8_t* buf, const PowerUsbPd* pd, const void* arg) {
    (void)arg;
    return pd_frame_sink_caps(buf, pd->src_rev_id, pd->tx_msg_id);
}

typedef struct {
    const PowerUsbPdCap* cap;
    uint32_t voltage_mv;
    uint32_t current_ma;
} PdRequestArg;

static size_t pd_build_request(uint8_t* buf, const PowerUsbPd* pd, const void* arg) {
    const PdRequestArg* request = (const PdRequestArg*)arg;
    return pd_frame_request(
        buf, pd->src_rev_id, pd->tx_msg_id, request->cap, request->voltage_mv, request->current_ma);
}

static void pd_send_not_supported(PowerUsbPd* pd) {
    ucpd_transmit(pd, PdOrdSetSOP0, pd_build_not_supported, NULL);
}

static bool pd_send_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    kova_check(kova_mutex_acquire(pd->cap_mutex, KovaWaitForever) == KovaStatusOk);
    const PowerUsbPdCap* cap =
        pd_select_capability(pd->caps.cap, pd->caps.cap_number, voltage_mv, current_ma);
    bool sent = cap != NULL;
    if (cap) {
        if (current_ma == 0)
            current_ma = cap->current_max;
        pd_set_request(pd, voltage_mv, current_ma);
        pd->req_cap_id = cap->pdo_id;
        PdRequestArg request = {cap, voltage_mv, current_ma};
        if (cap->is_fixed) {
            KOVA_LOG_D(TAG, "Request fixed cap %u", cap->pdo_id);
            kova_timer_stop(pd->pps_keep_alive_timer);
            pd->pps_keep_alive = false;
            ucpd_transmit(pd, PdOrdSetSOP0, pd_build_request, &request);
        } else {
            KOVA_LOG_D(TAG, "Request PPS cap %u", cap->pdo_id);
            ucpd_transmit(pd, PdOrdSetSOP0, pd_build_request, &request);
            kova_check(
                kova_timer_start(pd->pps_keep_alive_timer, PD_PPS_KEEP_ALIVE_TICKS) ==
                KovaStatusOk);
        }
    }
    kova_check(kova_mutex_release(pd->cap_mutex) == KovaStatusOk);
    return sent;
}

static void pd_handle_start(PowerUsbPd* pd) {
    kova_check(!pd->started);
    pd_ucpd_start(pd);
    uint8_t cc1, cc2;
    kova_hal_ucpd_read_cc(&cc1, &cc2);
    pd->cc_irq_last[0] = cc1;
    pd->cc_irq_last[1] = cc2;
    pd_cc_decode(cc1, cc2, &pd->cc_line, &pd->cc_line_level);
    pd_cc_line_change(pd);
    if (pd->cc_line) {
        // The source starts over and sends its capabilities to a sink that now listens.
        kova_hal_ucpd_send_hard_reset();
    }
    kova_hal_ucpd_detectors_enable(false);
    kova_check(kova_timer_start(pd->cc_poll_timer, PD_CC_POLL_TICKS) == KovaStatusOk);
    pd_set_request(pd, PD_VOLTAGE_DEFAULT_MV, 0);
    pd->started = true;
}

static void pd_handle_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line, level;
    pd_cc_decode(cc1, cc2, &line, &level);
    if (line == pd->cc_line)
        return;
    pd->cc_line = line;
    pd->cc_line_level = level;
    KOVA_LOG_D(TAG, "CC change line:%u level:%u", line, level);
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    pd_set_request(pd, PD_VOLTAGE_DEFAULT_MV, 0);
    pd_cc_line_change(pd);
}

static void pd_handle_control(PowerUsbPd* pd, uint8_t type) {
    switch (type) {
    case PdMsgGoodCrc:
        break; // counted by the interrupt, which saw it first
    case PdMsgAccept:
        kova_check(kova_mutex_acquire(pd->cap_mutex, KovaWaitForever) == KovaStatusOk);
        pd->caps.cap_id_current = pd->req_cap_id;
        kova_check(kova_mutex_release(pd->cap_mutex) == KovaStatusOk);
        break;
    case PdMsgPsRdy:
        if (pd->pps_keep_alive)
            pd->pps_keep_alive = false;
        else
            pd_report(pd->req_voltage, pd->req_current);
        break;
    case PdMsgGetSinkCaps:
        ucpd_transmit(pd, PdOrdSetSOP0, pd_build_sink_caps, NULL);
        break;
    default:
        pd_send_not_supported(pd);
        KOVA_LOG_W(TAG, "Unsupported control msg %u", type);
        break;
    }
}

static void pd_handle_rx(PowerUsbPd* pd, const PdMessage* msg) {
    if (!pd->cc_line)
        return;
    if (msg->rx_done.ord_set_type != PdOrdSetSOP0) {
        KOVA_LOG_W(TAG, "Unknown Ordered Set type %u", msg->rx_done.ord_set_type);
        return;
    }
    const uint8_t* data = msg->rx_done.data;
    uint16_t header = (uint16_t)(data[0] | (data[1] << 8));
    if (!PD_HEADER_POWER_ROLE(header) || !PD_HEADER_DATA_ROLE(header))
        return;
    uint8_t type = (uint8_t)PD_HEADER_TYPE(header);
    uint8_t count = (uint8_t)PD_HEADER_OBJECTS(header);
    if (PD_HEADER_EXTENDED(header)) {
        pd_send_not_supported(pd);
        KOVA_LOG_W(TAG, "Unsupported ext msg %u", type);
    } else if (count == 0) {
        pd_handle_control(pd, type);
    } else if (type == PdMsgSourceCaps) {
        kova_check(kova_mutex_acquire(pd->cap_mutex, KovaWaitForever) == KovaStatusOk);
        pd->caps.cap_number = pd_parse_capabilities(data + 2, count, pd->caps.cap);
        kova_check(kova_mutex_release(pd->cap_mutex) == KovaStatusOk);
        PdMessage request = {};
        request.event = PdEventIdRequest;
        request.request_power.voltage_mv = PD_VOLTAGE_DEFAULT_MV;
        pd_post(pd, &request);
    } else {
        pd_send_not_supported(pd);
        KOVA_LOG_W(TAG, "Unsupported data msg %u", type);
    }
}

static void pd_handle_hrst(PowerUsbPd* pd) {
    pd_set_request(pd, PD_VOLTAGE_DEFAULT_MV, 0);
    pd->pps_keep_alive = false;
    kova_timer_stop(pd->pps_keep_alive_timer);
    kova_check(kova_mutex_acquire(pd->cap_mutex, KovaWaitForever) == KovaStatusOk);
    pd->caps.cap_id_current = 0;
    kova_check(kova_mutex_release(pd->cap_mutex) == KovaStatusOk);
    // A hard reset restarts both message counters.
    pd_ucpd_reset_msg_id(pd);
    KOVA_LOG_W(TAG, "HRST");
    if (++pd->hrst_count > PD_HRST_LIMIT) {
        pd->hrst_count = 0;
        pd_fallback(pd);
        KOVA_LOG_W(TAG, "Fallback to passive mode");
    }
}

void power_usb_pd_msg_handler(void* object, void* context) {
    PowerUsbPd* pd = (PowerUsbPd*)context;
    PdMessage msg;
    kova_check(kova_message_queue_get((KovaMessageQueue*)object, &msg, 0) == KovaStatusOk);
    switch (msg.event) {
    case PdEventIdStart:
        pd_handle_start(pd);
        break;
    case PdEventIdCCState:
        pd_handle_cc_state(pd, msg.cc_state.cc1, msg.cc_state.cc2);
        break;
    case PdEventIdCCPoll:
        kova_hal_ucpd_detectors_enable(true);
        break;
    case PdEventIdRxDone:
        pd_handle_rx(pd, &msg);
        break;
    case PdEventIdRxError:
        KOVA_LOG_W(TAG, "Rx error");
        break;
    case PdEventIdRxLate:
        KOVA_LOG_D(TAG, "Rx too late: frame dropped");
        break;
    case PdEventIdHrst:
        pd_handle_hrst(pd);
        break;
    case PdEventIdRequest:
        pd_send_request(pd, msg.request_power.voltage_mv, msg.request_power.current_ma);
        break;
    case PdEventIdPpsKeepAlive:
        pd->pps_keep_alive = true;
        pd_send_request(pd, pd->req_voltage, pd->req_current);
        break;
    default:
        kova_crash();
    }
}
