// The sender's receive side: the packet parser and what each acknowledgement makes it send.
#include "kermit_i.h"

#include <stdlib.h>
#include <string.h>

#include <kova/core/check.h>
#include <kova/core/log.h>

#define TAG "Kermit"

static void kermit_rx_fail(kermit_t* kermit) {
    kermit->rx.state = KERMIT_PACKET_STATE_ERROR;
}

// The block check the peer should have sent: over LEN, SEQ, TYPE and DATA as they arrived.
static uint8_t kermit_rx_expected_check(const kermit_rx_t* rx) {
    uint8_t packet[3 + KERMIT_DEFAULT_MAX_PACKET_LENGTH];
    packet[0] = kermit_tochar((uint32_t)rx->len_total + 3u);
    packet[1] = kermit_tochar(rx->seq);
    packet[2] = rx->type;
    if (rx->len_total)
        memcpy(packet + 3, rx->contents, rx->len_total);
    return kermit_checksum(packet, 3u + rx->len_total);
}

// The peer's answer to the Send-Init: its MAXL and MAXLX1/MAXLX2. False when the answer has
// the wrong size or asks for lengths this sender cannot honour.
static bool kermit_take_peer_parameters(kermit_t* kermit) {
    const kermit_rx_t* rx = &kermit->rx;
    if (rx->len_total != KERMIT_INIT_PACKET_SIZE) {
        KOVA_LOG_E(TAG, "Invalid ACK packet size: %ld", (long)rx->len_total);
        return false;
    }
    const uint32_t maxl = kermit_unchar(rx->contents[0]);
    const uint32_t maxlx = kermit_unchar(rx->contents[11]) * 95u + kermit_unchar(rx->contents[12]);
    // The file header needs room for the name; the data packets room for one prefixed byte
    // besides their framing. Bytes below the printable range unchar to values far above the
    // protocol's maxima.
    if (maxl < sizeof(KERMIT_FILE_NAME) - 1 || maxl > KERMIT_DEFAULT_MAX_PACKET_LENGTH ||
        maxlx < KERMIT_EXT_PACKET_OVERHEAD + 2 || maxlx > KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH) {
        KOVA_LOG_E(
            TAG,
            "Invalid peer lengths: max len %lu, max ext len %lu",
            (unsigned long)maxl,
            (unsigned long)maxlx);
        return false;
    }
    kermit->max_packet_length = maxl;
    kermit->max_ext_packet_length = maxlx;
    KOVA_LOG_I(
        TAG,
        "Established max len: %ld, max ext len: %ld",
        (long)kermit->max_packet_length,
        (long)kermit->max_ext_packet_length);
    return true;
}

static bool kermit_process_ack(kermit_t* kermit) {
    switch (kermit->file_transfer_state) {
    case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS: {
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
        bool sane = kermit_take_peer_parameters(kermit);
        // The header goes out even after a bad answer, as the peer expects it next; the transfer
        // still fails.
        bool sent = kermit_send_packet(
            kermit,
            kermit_create_packet(
                kermit,
                KERMIT_PACKET_TYPE_FILE,
                (const uint8_t*)KERMIT_FILE_NAME,
                sizeof(KERMIT_FILE_NAME) - 1));
        return sane && sent;
    }
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
        return kermit_send_packet(kermit, kermit_encode_file_data_packet(kermit));
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
        return kermit_send_packet(
            kermit, kermit_create_packet(kermit, KERMIT_PACKET_TYPE_BREAK, NULL, 0));
    case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
        KOVA_LOG_I(TAG, "File transfer done");
        return true;
    default:
        KOVA_LOG_E(TAG, "Invalid state for ACK packet: %d", (int)kermit->file_transfer_state);
        return false;
    }
}

// Whether the transfer goes on after the packet just received.
static bool kermit_process_packet(kermit_t* kermit) {
    kermit_rx_t* rx = &kermit->rx;
    // A damaged answer could pass for another one (an ACK for a NAK), so it is refused.
    uint8_t expected = kermit_rx_expected_check(rx);
    if (rx->checksum != kermit_unchar(expected)) {
        KOVA_LOG_E(
            TAG,
            "Invalid block check: %02xh, expected %02xh",
            (unsigned)kermit_tochar(rx->checksum),
            (unsigned)expected);
        return false;
    }
    if ((rx->seq + 1u) % 64u != kermit->seq_counter) {
        KOVA_LOG_E(TAG, "Broken sequencing");
        return false;
    }
    if (rx->type == KERMIT_PACKET_TYPE_NAK) {
        KOVA_LOG_E(TAG, "NAK received");
        return false;
    }
    if (rx->type != KERMIT_PACKET_TYPE_ACK) {
        KOVA_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", rx->type, (unsigned)rx->type);
        return false;
    }
    return kermit_process_ack(kermit);
}

static bool kermit_rx_len(kermit_t* kermit, uint8_t b) {
    kermit_rx_t* rx = &kermit->rx;
    const uint8_t l = kermit_unchar(b);
    if (l > kermit->max_packet_length) {
        KOVA_LOG_E(
            TAG,
            "Invalid packet length: %u > %lu",
            (unsigned)l,
            (unsigned long)kermit->max_packet_length);
        kermit_rx_fail(kermit);
        return false;
    }
    if (rx->contents) {
        KOVA_LOG_E(TAG, "Packet already allocated but not processed");
        kermit_rx_fail(kermit);
        return false;
    }
    // This also refuses the extended form (LEN 0x20), which a peer never uses for answers.
    if (l <= 2) {
        KOVA_LOG_E(TAG, "Invalid packet length: %u < 3", (unsigned)l);
        kermit_rx_fail(kermit);
        return false;
    }
    rx->len = (uint8_t)(l - 3u);
    rx->len_total = rx->len;
    rx->contents = rx->len ? (uint8_t*)malloc(rx->len) : NULL;
    rx->state = KERMIT_PACKET_STATE_WAIT_SEQ;
    return true;
}

bool kermit_feed_byte(kermit_t* kermit, uint8_t b) {
    kova_check(kermit);
    kermit_rx_t* rx = &kermit->rx;
    switch (rx->state) {
    case KERMIT_PACKET_STATE_WAIT_MARK:
        if (b == KERMIT_MARK)
            rx->state = KERMIT_PACKET_STATE_WAIT_LEN;
        return true;
    case KERMIT_PACKET_STATE_WAIT_LEN:
        return kermit_rx_len(kermit, b);
    case KERMIT_PACKET_STATE_WAIT_SEQ:
        rx->seq = kermit_unchar(b);
        rx->state = KERMIT_PACKET_STATE_WAIT_TYPE;
        return true;
    case KERMIT_PACKET_STATE_WAIT_TYPE:
        rx->type = b;
        rx->state =
            rx->len > 0 ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        return true;
    case KERMIT_PACKET_STATE_WAIT_CONTENTS:
        rx->contents[rx->len_total - rx->len] = b;
        rx->len--;
        if (b == KERMIT_EOL && rx->len > 0) {
            // A packet cut short by its end of line: the next byte fails.
            kermit_rx_fail(kermit);
        } else if (rx->len == 0) {
            rx->state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        }
        return true;
    case KERMIT_PACKET_STATE_WAIT_CHECKSUM:
        rx->checksum = kermit_unchar(b);
        rx->state = KERMIT_PACKET_STATE_WAIT_END;
        return true;
    case KERMIT_PACKET_STATE_WAIT_END: {
        if (b != KERMIT_EOL) {
            KOVA_LOG_E(TAG, "Invalid end of packet");
            kermit_rx_fail(kermit);
            return false;
        }
        bool result = kermit_process_packet(kermit);
        free(rx->contents);
        rx->contents = NULL;
        rx->state = KERMIT_PACKET_STATE_WAIT_MARK;
        return result;
    }
    case KERMIT_PACKET_STATE_ERROR:
        KOVA_LOG_E(TAG, "Error state");
        KOVA_LOG_E(TAG, "Invalid state: %d", (int)rx->state);
        return false;
    default:
        KOVA_LOG_E(TAG, "Invalid state: %d", (int)rx->state);
        return false;
    }
}
