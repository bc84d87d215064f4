// The image file read ahead for the Kermit sender. Each data packet takes a few kilobytes, and
// read when the peer's acknowledgement came, they were a storage request between two packets
// that left the line idle. The reading now happens in whole 4 KiB chunks (file positions and
// buffer addresses aligned, so one multiple-block command each) right after a packet has gone
// into the UART, while the last bytes leave the wire and the peer answers: enough for the next
// packet, so that the acknowledgement finds its bytes waiting.
#include "sl_updater_i.h"

#include <kova/core/check.h>
#include <stdlib.h>
#include <string.h>

// The most a data packet asks for is half the longest packet (the prefixed encoding takes up to
// two bytes a byte). Room for a chunk on top of less than that, plus the few bytes that
// word-align the next chunk's place.
#define SL_UPDATER_FIRMWARE_CHUNK 4096u
#define SL_UPDATER_FIRMWARE_PACKET_MAX (KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH / 2u)
#define SL_UPDATER_FIRMWARE_AHEAD_SIZE                                                             \
    (SL_UPDATER_FIRMWARE_PACKET_MAX - 1u + SL_UPDATER_FIRMWARE_CHUNK + 3u)

uint8_t* sl_updater_firmware_ahead_alloc(void) {
    return (uint8_t*)malloc(SL_UPDATER_FIRMWARE_AHEAD_SIZE);
}

void sl_updater_firmware_reset(SlUpdater* updater) {
    updater->ahead_start = 0;
    updater->ahead_held = 0;
    updater->ahead_end = false;
    updater->ahead_want = SL_UPDATER_FIRMWARE_PACKET_MAX;
}

// One chunk more behind what is held; the held bytes move to the start first, so placed that
// the chunk lands on a word address.
static void sl_updater_firmware_fill(SlUpdater* updater) {
    const size_t held = updater->ahead_held;
    const size_t place = (4u - held % 4u) % 4u;
    memmove(updater->ahead + place, updater->ahead + updater->ahead_start, held);
    updater->ahead_start = place;
    const size_t read = storage_file_read(
        updater->firmware_file, updater->ahead + place + held, SL_UPDATER_FIRMWARE_CHUNK);
    updater->ahead_held += read;
    // The end of the file, or a card that failed: either way nothing more comes.
    if (read < SL_UPDATER_FIRMWARE_CHUNK)
        updater->ahead_end = true;
}

// Chunks until `want` bytes are held (or the file has ended): never more than the buffer holds,
// as less than `want` was held before the last chunk.
static void sl_updater_firmware_hold(SlUpdater* updater, size_t want) {
    while (updater->ahead_held < want && !updater->ahead_end)
        sl_updater_firmware_fill(updater);
}

void sl_updater_firmware_prefetch(SlUpdater* updater) {
    sl_updater_firmware_hold(updater, updater->ahead_want);
}

size_t sl_updater_firmware_read(SlUpdater* updater, uint8_t* buffer, size_t maximum) {
    kova_check(maximum <= SL_UPDATER_FIRMWARE_PACKET_MAX);
    updater->ahead_want = maximum;
    sl_updater_firmware_hold(updater, maximum);
    const size_t count = updater->ahead_held < maximum ? updater->ahead_held : maximum;
    memcpy(buffer, updater->ahead + updater->ahead_start, count);
    updater->ahead_start += count;
    updater->ahead_held -= count;
    return count;
}
