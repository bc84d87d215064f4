// USB Power Delivery messages: the acknowledgement rule, capability parsing, request selection
// and the frames the sink sends.
#include "power_usb_pd_frame.h"

#define PD_CURRENT_CAP_MA 3000u
#define PD_PDO_TYPE_FIXED 0u
#define PD_PDO_TYPE_AUGMENTED 3u
#define PD_RDO_NO_SUSPEND (1u << 24)
#define PD_RDO_USB_COMM (1u << 25)

static uint32_t pd_get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void pd_put32(uint8_t* p, uint32_t value) {
    for (unsigned i = 0; i < 4; i++)
        p[i] = (uint8_t)(value >> (8 * i));
}

static size_t pd_put_header(uint8_t* buf, uint8_t type, uint8_t rev, uint8_t id, uint8_t count) {
    uint16_t header =
        (uint16_t)(type | ((rev & 3u) << 6) | ((id & 7u) << 9) | ((count & 7u) << 12));
    buf[0] = (uint8_t)header;
    buf[1] = (uint8_t)(header >> 8);
    return 2;
}

static uint32_t pd_min(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// A good frame the buffer does not hold alone and whole came while the processor was masked for
// longer than the partner waits for its acknowledgement: the DMA was re-armed after its first
// bytes, or the partner's retries followed it in. Acknowledging it now would acknowledge what the
// partner has given up on; it sends it again.
PdRxVerdict
pd_rx_verdict(uint16_t header, bool error, uint32_t size, uint32_t stored, bool overrun) {
    if (error)
        return PdRxError;
    if (stored < pd_min(size, PD_FRAME_MAX))
        return PdRxTooLate; // the header in the buffer is not this frame's
    uint32_t expected = 2u + 4u * PD_HEADER_OBJECTS(header) + 4u;
    if (size != expected)
        return PdRxError;
    // An overrun after a frame that fills the buffer is its own tail.
    if (stored > pd_min(expected, PD_FRAME_MAX) || (overrun && expected <= PD_FRAME_MAX))
        return PdRxTooLate;
    return PdRxWhole;
}

bool pd_is_ack_required(uint16_t header, uint8_t* src_rev) {
    if (!PD_HEADER_POWER_ROLE(header) || !PD_HEADER_DATA_ROLE(header))
        return false;
    *src_rev = (uint8_t)PD_HEADER_REVISION(header);
    uint32_t type = PD_HEADER_TYPE(header);
    if (PD_HEADER_OBJECTS(header) == 0)
        return type >= PdMsgGotoMin && type <= PdMsgGetRevision;
    return (type >= PdMsgSourceCaps && type <= 12u) || type == PdMsgVendor;
}

uint8_t pd_parse_capabilities(const uint8_t* objects, uint8_t count, PowerUsbPdCap* caps) {
    uint8_t stored = 0;
    for (uint8_t p = 1; p <= count && stored < POWER_USB_PD_CAP_MAX; p++) {
        uint32_t pdo = pd_get32(objects + 4u * (p - 1u));
        uint32_t type = pdo >> 30;
        PowerUsbPdCap* cap = &caps[stored];
        if (type == PD_PDO_TYPE_FIXED) {
            uint32_t raw = pdo & 0x3FFu;
            cap->is_fixed = true;
            cap->voltage_min = cap->voltage_max = ((pdo >> 10) & 0x3FFu) * 50u;
            cap->current_max = raw > 300u ? PD_CURRENT_CAP_MA : raw * 10u;
        } else if (type == PD_PDO_TYPE_AUGMENTED && ((pdo >> 28) & 3u) == 0) {
            uint32_t raw = pdo & 0x7Fu;
            cap->is_fixed = false;
            cap->voltage_min = ((pdo >> 8) & 0xFFu) * 100u;
            cap->voltage_max = ((pdo >> 17) & 0xFFu) * 100u;
            cap->current_max = raw > 60u ? PD_CURRENT_CAP_MA : raw * 50u;
        } else {
            continue; // battery, variable and other augmented supplies are not used
        }
        cap->pdo_id = p;
        stored++;
    }
    return stored;
}

const PowerUsbPdCap* pd_select_capability(
    const PowerUsbPdCap* caps, uint8_t count, uint32_t voltage_mv, uint32_t current_ma) {
    const PowerUsbPdCap* chosen = NULL;
    for (uint8_t i = 0; i < count; i++) {
        if (caps[i].is_fixed && caps[i].voltage_max == voltage_mv &&
            caps[i].current_max >= current_ma)
            chosen = &caps[i];
    }
    if (chosen)
        return chosen;
    for (uint8_t i = 0; i < count; i++) {
        if (!caps[i].is_fixed && caps[i].voltage_min <= voltage_mv &&
            voltage_mv <= caps[i].voltage_max && caps[i].current_max >= current_ma)
            chosen = &caps[i];
    }
    return chosen;
}

size_t pd_frame_good_crc(uint8_t* buf, uint8_t rev, uint8_t id) {
    return pd_put_header(buf, PdMsgGoodCrc, rev, id, 0);
}

size_t pd_frame_not_supported(uint8_t* buf, uint8_t rev, uint8_t id) {
    // Revision 2.0 has no Not_Supported: Reject is its answer to the unexpected.
    return pd_put_header(buf, rev == PdRevision30 ? PdMsgNotSupported : PdMsgReject, rev, id, 0);
}

size_t pd_frame_sink_caps(uint8_t* buf, uint8_t rev, uint8_t id) {
    size_t n = pd_put_header(buf, PdMsgSinkCaps, rev, id, 2);
    pd_put32(buf + n, 0x0401912Cu);     // fixed 5 V 3 A, USB communications capable
    pd_put32(buf + n + 4, 0x0402D12Cu); // fixed 9 V 3 A, USB communications capable
    return n + 8;
}

size_t pd_frame_request(
    uint8_t* buf,
    uint8_t rev,
    uint8_t id,
    const PowerUsbPdCap* cap,
    uint32_t voltage_mv,
    uint32_t current_ma) {
    size_t n = pd_put_header(buf, PdMsgRequest, rev, id, 1);
    uint32_t rdo = ((uint32_t)cap->pdo_id << 28) | PD_RDO_NO_SUSPEND | PD_RDO_USB_COMM;
    if (cap->is_fixed) {
        uint32_t units = (current_ma / 10u) & 0x3FFu;
        rdo |= (units << 10) | units;
    } else {
        rdo |= (((voltage_mv / 20u) & 0xFFFu) << 9) | ((current_ma / 50u) & 0x7Fu);
    }
    pd_put32(buf + n, rdo);
    return n + 4;
}
