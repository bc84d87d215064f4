#pragma once
// The USB Power Delivery messages the sink reads and writes, as plain functions over bytes and
// capability records, so that they are checked on the host without a port.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "power_usb_pd.h"

#ifdef __cplusplus
extern "C" {
#endif

// Header fields (16 bits, little-endian on the wire).
#define PD_HEADER_TYPE(h) ((h)&0x1Fu)
#define PD_HEADER_DATA_ROLE(h) (((h) >> 5) & 1u)
#define PD_HEADER_REVISION(h) (((h) >> 6) & 3u)
#define PD_HEADER_POWER_ROLE(h) (((h) >> 8) & 1u)
#define PD_HEADER_ID(h) (((h) >> 9) & 7u)
#define PD_HEADER_OBJECTS(h) (((h) >> 12) & 7u)
#define PD_HEADER_EXTENDED(h) (((h) >> 15) & 1u)

typedef enum {
    PdRevision10 = 0,
    PdRevision20 = 1,
    PdRevision30 = 2,
} PdRevision;

typedef enum {
    PdPowerRoleSnk = 0,
    PdPowerRoleSrc = 1,
} PdPowerRole;

// Control messages (no data objects).
typedef enum {
    PdMsgGoodCrc = 1,
    PdMsgGotoMin = 2,
    PdMsgAccept = 3,
    PdMsgReject = 4,
    PdMsgPing = 5,
    PdMsgPsRdy = 6,
    PdMsgGetSourceCap = 7,
    PdMsgGetSinkCaps = 8,
    PdMsgDrSwap = 9,
    PdMsgPrSwap = 10,
    PdMsgVconnSwap = 11,
    PdMsgWait = 12,
    PdMsgSoftReset = 13,
    PdMsgDataReset = 14,
    PdMsgDataResetComplete = 15,
    PdMsgNotSupported = 16,
    PdMsgGetSourceCapExtended = 17,
    PdMsgGetStatus = 18,
    PdMsgFrSwap = 19,
    PdMsgGetPpsStatus = 20,
    PdMsgGetCountryCodes = 21,
    PdMsgGetSinkCapExtended = 22,
    PdMsgGetSourceInfo = 23,
    PdMsgGetRevision = 24,
} PdControlMsg;

// Data messages.
typedef enum {
    PdMsgSourceCaps = 1,
    PdMsgRequest = 2,
    PdMsgBist = 3,
    PdMsgSinkCaps = 4,
    PdMsgVendor = 15,
} PdDataMsg;

#define PD_FRAME_MAX 32u

// What a frame's end means for the frame in the receive buffer (header first).
typedef enum {
    PdRxWhole,   // the frame, alone and whole
    PdRxError,   // failed its CRC, or is not what its header says
    PdRxTooLate, // good, but the buffer missed its start or later frames followed it in
} PdRxVerdict;
// `size`: bytes the receiver counted (CRC included); `stored`: bytes the DMA put in the buffer
// (PD_FRAME_MAX at most); `overrun`: a byte found no room (past the buffer, or a later frame).
PdRxVerdict
pd_rx_verdict(uint16_t header, bool error, uint32_t size, uint32_t stored, bool overrun);

// Whether a received SOP frame gets a GoodCRC; a frame from a source acting as downstream-facing
// port also sets *src_rev to the revision of its header.
bool pd_is_ack_required(uint16_t header, uint8_t* src_rev);
// Reads the objects of a Source_Capabilities message into caps (fixed and programmable supplies
// only, currents capped at 3 A); returns the number stored.
uint8_t pd_parse_capabilities(const uint8_t* objects, uint8_t count, PowerUsbPdCap* caps);
// The entry a request for voltage_mv and current_ma takes: the last fixed supply at exactly that
// voltage, else the last programmable one whose range holds it; NULL when none has the current.
const PowerUsbPdCap* pd_select_capability(
    const PowerUsbPdCap* caps, uint8_t count, uint32_t voltage_mv, uint32_t current_ma);

// Frames to send, built into buf (at least PD_FRAME_MAX bytes); each returns its length.
size_t pd_frame_good_crc(uint8_t* buf, uint8_t rev, uint8_t id);
size_t pd_frame_not_supported(uint8_t* buf, uint8_t rev, uint8_t id);
size_t pd_frame_sink_caps(uint8_t* buf, uint8_t rev, uint8_t id);
size_t pd_frame_request(
    uint8_t* buf,
    uint8_t rev,
    uint8_t id,
    const PowerUsbPdCap* cap,
    uint32_t voltage_mv,
    uint32_t current_ma);

#ifdef __cplusplus
}
#endif
