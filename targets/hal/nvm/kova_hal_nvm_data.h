#pragma once
// Layout of the persistent record: fixed, little-endian, shared with the main firmware.

#include <stddef.h>
#include <stdint.h>

#define NVM_MAGIC 0xB00B0005u
#define NVM_VERSION 1u

typedef struct {
    uint32_t magic;
    uint32_t version;
} NvmHeader;

typedef struct {
    NvmHeader header;
    uint32_t flags;    // bit n: flag n of KovaHalNvmFlag
    uint8_t boot_mode; // KovaHalNvmBootMode
    uint8_t padding[3];
    uint32_t fault_data; // not used by this image; cleared only by a reset of the record
    uint32_t switch_pos; // not used by this image; cleared only by a reset of the record
} NvmData;

static_assert(sizeof(NvmData) == 24, "the record is 24 bytes");
static_assert(offsetof(NvmData, header.magic) == 0, "magic at 0");
static_assert(offsetof(NvmData, header.version) == 4, "version at 4");
static_assert(offsetof(NvmData, flags) == 8, "flags at 8");
static_assert(offsetof(NvmData, boot_mode) == 12, "boot mode at 12");
static_assert(offsetof(NvmData, padding) == 13, "padding at 13");
static_assert(offsetof(NvmData, fault_data) == 16, "fault data at 16");
static_assert(offsetof(NvmData, switch_pos) == 20, "switch position at 20");
