// The sender's life: allocation, reset, the Send-Init, and feeding the peer's bytes.
#include "kermit_i.h"

#include <stdlib.h>

#include <kova/core/check.h>

kermit_t* kermit_alloc(const kermit_io_t* io, void* io_context) {
    kova_check(io);
    kova_check(io->src_file_read && io->comms_send);
    kermit_t* kermit = (kermit_t*)malloc(sizeof(kermit_t));
    kermit->io = io;
    kermit->io_context = io_context;
    kermit->rx.contents = NULL;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    kova_check(kermit);
    kermit_reset_state(kermit);
    free(kermit);
}

void kermit_reset_state(kermit_t* kermit) {
    kova_check(kermit);
    kermit->seq_counter = 0;
    kermit->max_packet_length = KERMIT_DEFAULT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH;
    free(kermit->rx.contents);
    kermit->rx.contents = NULL;
    kermit->rx.type = 0;
    kermit->rx.seq = 0;
    kermit->rx.len = 0;
    kermit->rx.len_total = 0;
    kermit->rx.checksum = 0;
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
}

bool kermit_send_packet(kermit_t* kermit, kermit_packet_t* packet) {
    size_t size = (size_t)packet->sz;
    size_t sent = kermit->io->comms_send(kermit->io_context, packet->data, size);
    kermit_packet_free(packet);
    return sent == size;
}

bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    kova_check(kermit);
    kova_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    const kermit_init_packet_t init = {
        .maxl = kermit_tochar(kermit->max_packet_length),
        .timo = kermit_tochar(timeout_seconds),
        .npad = kermit_tochar(0),
        .padc = 0x40,
        .eol = kermit_tochar(KERMIT_EOL),
        .qctl = KERMIT_QCTL,
        .ebq = 'N',
        .bct = '1',
        .rpt = ' ',
        .capas = kermit_tochar(2), // long packets
        .wslots = kermit_tochar(0),
        .maxlx1 = kermit_tochar(kermit->max_ext_packet_length / 95u),
        .maxlx2 = kermit_tochar(kermit->max_ext_packet_length % 95u),
    };
    static_assert(sizeof(init) == KERMIT_INIT_PACKET_SIZE, "the Send-Init is 13 bytes");
    return kermit_send_packet(
        kermit,
        kermit_create_packet(kermit, KERMIT_PACKET_TYPE_INIT, (const uint8_t*)&init, sizeof(init)));
}

bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* bytes, size_t count) {
    kova_check(kermit);
    kova_check(bytes);
    kova_check(count > 0);
    for (size_t i = 0; i < count; i++) {
        if (!kermit_feed_byte(kermit, bytes[i]))
            return false;
    }
    return true;
}

bool kermit_is_active(const kermit_t* kermit) {
    kova_check(kermit);
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}
