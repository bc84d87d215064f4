// Building Kermit packets: the block check, the short and extended forms, and the encoding of
// file data with control prefixing.
#include "kermit.h"

#include <stdlib.h>
#include <string.h>

#include <kova/core/check.h>
#include <kova/core/log.h>

#define TAG "Kermit"

// Short form: MARK LEN SEQ TYPE, then DATA, CHECK and EOL.
#define KERMIT_SHORT_HEADER 4u
// Extended form: MARK LEN SEQ TYPE LENX1 LENX2 HCHECK, then DATA, CHECK and EOL.
#define KERMIT_EXT_HEADER 7u
#define KERMIT_TRAILER 2u
static_assert(KERMIT_EXT_HEADER + KERMIT_TRAILER == KERMIT_EXT_PACKET_OVERHEAD, "framing bytes");

uint8_t kermit_checksum(const uint8_t* data, size_t size) {
    uint32_t s = 0;
    for (size_t i = 0; i < size; i++)
        s += data[i];
    // Only the low byte of the sum enters the check: its top two bits are folded into the six.
    s &= 0xFFu;
    return kermit_tochar((s + ((s >> 6) & 3u)) & 0x3Fu);
}

static kermit_packet_t* kermit_packet_alloc(size_t size) {
    kermit_packet_t* packet = (kermit_packet_t*)malloc(sizeof(kermit_packet_t));
    packet->data = (uint8_t*)malloc(size);
    packet->sz = (int32_t)size;
    return packet;
}

void kermit_packet_free(kermit_packet_t* packet) {
    kova_check(packet);
    free(packet->data);
    free(packet);
}

kermit_packet_t* kermit_create_packet(
    kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t size) {
    kova_check(kermit);
    kova_check(size <= kermit->max_packet_length);
    kova_check(data || size == 0);
    kermit_packet_t* packet = kermit_packet_alloc(KERMIT_SHORT_HEADER + size + KERMIT_TRAILER);
    uint8_t* p = packet->data;
    p[0] = KERMIT_MARK;
    p[1] = kermit_tochar((uint32_t)size + 3u);
    p[2] = kermit_tochar(kermit->seq_counter);
    p[3] = (uint8_t)type;
    if (size)
        memcpy(p + KERMIT_SHORT_HEADER, data, size);
    p[KERMIT_SHORT_HEADER + size] = kermit_checksum(p + 1, KERMIT_SHORT_HEADER - 1 + size);
    p[KERMIT_SHORT_HEADER + size + 1] = KERMIT_EOL;
    kermit->seq_counter = (uint8_t)((kermit->seq_counter + 1u) % 64u);
    return packet;
}

size_t kermit_ext_data_room(const kermit_t* kermit) {
    kova_check(kermit);
    const uint32_t max = kermit->max_ext_packet_length;
    return max > KERMIT_EXT_PACKET_OVERHEAD ? max - KERMIT_EXT_PACKET_OVERHEAD : 0;
}

kermit_packet_t* kermit_create_ext_packet(
    kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t size) {
    kova_check(kermit);
    // The protocol bounds the extended length (DATA and CHECK) by the peer's maximum, but real
    // receivers differ: some count the whole packet, MARK to EOL, against the buffer they
    // announce, and never answer one that overruns it. A packet within the stricter reading
    // suits every receiver.
    kova_check(size <= kermit_ext_data_room(kermit));
    kova_check(data || size == 0);
    kermit_packet_t* packet = kermit_packet_alloc(KERMIT_EXT_HEADER + size + KERMIT_TRAILER);
    uint8_t* p = packet->data;
    // The extended length counts the DATA and the one-byte CHECK.
    const uint32_t lenx = (uint32_t)size + 1u;
    p[0] = KERMIT_MARK;
    p[1] = kermit_tochar(0);
    p[2] = kermit_tochar(kermit->seq_counter);
    p[3] = (uint8_t)type;
    p[4] = kermit_tochar(lenx / 95u);
    p[5] = kermit_tochar(lenx % 95u);
    p[6] = kermit_checksum(p + 1, 5);
    if (size)
        memcpy(p + KERMIT_EXT_HEADER, data, size);
    p[KERMIT_EXT_HEADER + size] = kermit_checksum(p + 1, KERMIT_EXT_HEADER - 1 + size);
    p[KERMIT_EXT_HEADER + size + 1] = KERMIT_EOL;
    kermit->seq_counter = (uint8_t)((kermit->seq_counter + 1u) % 64u);
    return packet;
}

// Control characters (C0, C1 and DEL) travel as "#" and the byte with bit 6 flipped; "#" itself
// is doubled. Returns the bytes written to out (1 or 2).
static size_t kermit_encode_byte(uint8_t b, uint8_t* out) {
    if ((b & 0x60u) == 0 || b == 0x7Fu) {
        out[0] = KERMIT_QCTL;
        out[1] = (uint8_t)(b ^ 0x40u);
        return 2;
    }
    if (b == KERMIT_QCTL) {
        out[0] = KERMIT_QCTL;
        out[1] = KERMIT_QCTL;
        return 2;
    }
    out[0] = b;
    return 1;
}

kermit_packet_t* kermit_encode_file_data_packet(kermit_t* kermit) {
    kova_check(kermit);
    kova_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
    const size_t room = kermit_ext_data_room(kermit);
    kova_check(room >= 2);
    // Half the packet's room, so that even a file of nothing but prefixed bytes fits.
    const size_t chunk = room / 2u;
    uint8_t* raw = (uint8_t*)malloc(chunk);
    uint8_t* encoded = (uint8_t*)malloc(room);
    size_t read = kermit->io->src_file_read(kermit->io_context, raw, chunk);
    kova_check(read <= chunk);
    size_t size = 0;
    for (size_t i = 0; i < read; i++)
        size += kermit_encode_byte(raw[i], encoded + size);
    kermit_packet_t* packet;
    if (read == 0) {
        KOVA_LOG_I(TAG, "EOF packet");
        packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_EOF, NULL, 0);
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
    } else {
        packet = kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, encoded, size);
    }
    free(encoded);
    free(raw);
    return packet;
}
