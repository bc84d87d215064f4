#pragma once
// A drive in memory built from a fuzz input, in the sparse form the seeds use, so that a FAT32
// volume (at least 32 MiB) fits in a small input:
//
//   u32 LE  bits 0-22: sectors of the drive (kept within 16 .. 262144); bits 24-31: when not 0,
//           the request of that number (counted from 1) fails with RES_ERROR, and with bit 23
//           set every request after it too (a card pulled out)
//   then runs until the input ends: u32 LE first sector (taken modulo the drive size),
//   u16 LE sector count, count * 512 bytes (a short last run is padded with zeros)
//
// Sectors no run gives read as zeros. The drive is registered as physical drive 0 of the FAT
// layer; writes stay in memory. Any request outside the drive aborts: the layer must never make
// one.

#include <ff.h>

#include <cstddef>
#include <cstdint>

namespace sparse_disk {

constexpr uint32_t min_sectors = 16;
constexpr uint32_t max_sectors = 1u << 18;

// Builds the drive from the input and registers it.
void load(const uint8_t* data, size_t size);
// Unregisters the drive and forgets its contents.
void unload();
LBA_t sectors();

} // namespace sparse_disk
