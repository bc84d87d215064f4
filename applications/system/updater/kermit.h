#pragma once
// A minimal Kermit sender for the SiWx917's serial bootloader: one file under the fixed name
// "FIRMWA.RPS", type-1 block checks, control prefixing with "#", extended-length data packets,
// no 8th-bit prefixing, repeat counts or windows.
//
// It has no thread or timer of its own. The owner supplies two callbacks (read file data, send
// bytes), calls kermit_start, and feeds every byte the peer sends into kermit_feed_serial_data;
// each acknowledgement makes the sender send the next packet. Nothing is ever re-sent: a NAK or
// any protocol error makes the feed return false, and the owner abandons the attempt.
//
// Every call is for thread context (it allocates), on the owner's thread. Messages are logged
// under "Kermit". Misuse (a NULL sender, io or buffer, starting twice, DATA above the maximum)
// stops the system with "kova_check failed".

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KERMIT_FILE_NAME "FIRMWA.RPS"
#define KERMIT_MARK 0x01u
#define KERMIT_EOL 0x0Du
#define KERMIT_QCTL '#'
// DATA bytes of the Send-Init and of the peer's answer to it.
#define KERMIT_INIT_PACKET_SIZE 13u
#define KERMIT_DEFAULT_MAX_PACKET_LENGTH 94u
#define KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH 9024u
// The framing of an extended packet: MARK LEN SEQ TYPE LENX1 LENX2 HCHECK before the DATA,
// CHECK and EOL after it.
#define KERMIT_EXT_PACKET_OVERHEAD 9u

typedef enum {
    KERMIT_PACKET_TYPE_INIT = 'S',
    KERMIT_PACKET_TYPE_DATA = 'D',
    KERMIT_PACKET_TYPE_EOF = 'Z',
    KERMIT_PACKET_TYPE_ACK = 'Y',
    KERMIT_PACKET_TYPE_NAK = 'N',
    KERMIT_PACKET_TYPE_BREAK = 'B',
    KERMIT_PACKET_TYPE_FILE = 'F',
} kermit_packet_type_t;

typedef enum {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

typedef enum {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2, // never entered: the header goes out with DATA
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

// The Send-Init parameters, in the order they travel.
typedef struct {
    uint8_t maxl, timo, npad, padc, eol, qctl, ebq, bct, rpt, capas, wslots, maxlx1, maxlx2;
} kermit_init_packet_t;

typedef struct {
    // Reads up to `maximum` bytes of the file; 0 at its end.
    size_t (*src_file_read)(void* context, uint8_t* buffer, size_t maximum);
    // Sends the bytes; returns how many were taken.
    size_t (*comms_send)(void* context, const uint8_t* bytes, size_t count);
} kermit_io_t;

// A packet built whole in memory, freed once sent.
typedef struct {
    uint8_t* data;
    int32_t sz;
} kermit_packet_t;

typedef struct {
    uint8_t* contents; // exactly the announced DATA length, or NULL
    uint8_t type;
    kermit_packet_state_t state;
    uint8_t seq;       // unchar(SEQ)
    uint8_t len;       // DATA bytes still expected
    uint8_t len_total; // DATA bytes announced
    uint16_t checksum; // unchar(CHECK)
} kermit_rx_t;

typedef struct {
    uint32_t max_packet_length;
    uint32_t max_ext_packet_length;
    uint8_t seq_counter;
    const kermit_io_t* io;
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
} kermit_t;

// The protocol's number encoding.
static inline uint8_t kermit_tochar(uint32_t x) {
    return (uint8_t)(x + 32u);
}
static inline uint8_t kermit_unchar(uint8_t b) {
    return (uint8_t)(b - 32u);
}

// Any context. The type-1 block check of `size` bytes (a printable character).
uint8_t kermit_checksum(const uint8_t* data, size_t size);

// Thread context. A sender in the reset state. NULL io: "kova_check failed".
kermit_t* kermit_alloc(const kermit_io_t* io, void* io_context);
// Thread context. Drops a half-received packet and frees the sender.
void kermit_free(kermit_t* kermit);
// Thread context. Sequence 0, default lengths, receive parser waiting for a mark, transfer idle.
void kermit_reset_state(kermit_t* kermit);

// Thread context, transfer idle (else "kova_check failed"). Sends the Send-Init packet with
// `timeout_seconds` as the peer's time-out; true when comms_send took all of it.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);
// Thread context. Feeds the peer's bytes one by one; false at the first that fails (the rest are
// not fed). NULL bytes or a count of 0: "kova_check failed".
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* bytes, size_t count);
// Thread context. The receive parser: false on a protocol error, a NAK or a failed send.
bool kermit_feed_byte(kermit_t* kermit, uint8_t byte);
// Any context. The transfer has not reached its end.
bool kermit_is_active(const kermit_t* kermit);

// Thread context. Packet builders (they advance the sequence number); the caller frees the
// packet with kermit_packet_free. DATA above the applicable maximum, or NULL DATA with a length:
// "kova_check failed".
kermit_packet_t*
kermit_create_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t size);
kermit_packet_t* kermit_create_ext_packet(
    kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t size);
void kermit_packet_free(kermit_packet_t* packet);
// Any context. The largest DATA of an extended packet: the peer's maximum less the framing, as
// the strictest receivers count it.
size_t kermit_ext_data_room(const kermit_t* kermit);

// Thread context, transfer state SEND_FILE_DATA (else "kova_check failed"). Reads the next piece
// of the file (half the DATA room, so that any bytes fit prefixed) and builds its "D" packet, or
// the "Z" packet (and enters SEND_FILE_EOF) at its end.
kermit_packet_t* kermit_encode_file_data_packet(kermit_t* kermit);

#ifdef __cplusplus
}
#endif
