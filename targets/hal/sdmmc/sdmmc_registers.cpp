// Decoding what the card reports: CSD, CID and the SD status. Everything here comes from the
// card and is taken as it is; sizes that do not fit the 32-bit block count are capped.
#include "sdmmc_internal.h"

#include <kova/core/check.h>

#include <string.h>

uint32_t sdmmc_register_bits(const uint32_t words[4], unsigned high, unsigned low) {
    uint32_t value = 0;
    for (unsigned bit = high + 1; bit-- > low;) {
        uint32_t word = words[3 - bit / 32];
        value = (value << 1) | ((word >> (bit % 32)) & 1u);
    }
    return value;
}

uint32_t sdmmc_data_bits(const uint8_t* data, unsigned total_bits, unsigned high, unsigned low) {
    uint32_t value = 0;
    for (unsigned bit = high + 1; bit-- > low;)
        value = (value << 1) | ((data[(total_bits - 1 - bit) / 8] >> (bit % 8)) & 1u);
    return value;
}

static uint32_t sdmmc_cap_blocks(uint64_t blocks) {
    return blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)blocks;
}

uint32_t sdmmc_decode_csd(
    const uint32_t csd[4],
    KovaHalSdType type,
    const CardExtendedCSDRegister* ext_csd,
    CardCSDInfo* out) {
    memset(out, 0, sizeof(*out));
    out->csd_structure = (uint8_t)sdmmc_register_bits(csd, 127, 126);
    out->spec_version = (uint8_t)sdmmc_register_bits(csd, 125, 122);
    out->taac = (uint8_t)sdmmc_register_bits(csd, 119, 112);
    out->nsac = (uint8_t)sdmmc_register_bits(csd, 111, 104);
    out->max_bus_clock = (uint8_t)sdmmc_register_bits(csd, 103, 96);
    out->command_classes = (uint16_t)sdmmc_register_bits(csd, 95, 84);
    out->read_block_length = (uint8_t)sdmmc_register_bits(csd, 83, 80);
    out->partial_block_read = sdmmc_register_bits(csd, 79, 79);
    out->write_speed_factor = (uint8_t)sdmmc_register_bits(csd, 28, 26);
    out->write_block_length = (uint8_t)sdmmc_register_bits(csd, 25, 22);
    out->permanent_write_protect = sdmmc_register_bits(csd, 13, 13);
    out->temporary_write_protect = sdmmc_register_bits(csd, 12, 12);

    switch (type) {
    case KovaHalSdTypeHCXC:
        out->device_size = sdmmc_register_bits(csd, 69, 48);
        return sdmmc_cap_blocks(((uint64_t)out->device_size + 1) * 1024u);
    case KovaHalSdTypeSC:
    case KovaHalSdTypeMMCLowCapacity: {
        out->device_size = sdmmc_register_bits(csd, 73, 62);
        out->device_size_multiplier = (uint8_t)sdmmc_register_bits(csd, 49, 47);
        uint64_t bytes = ((uint64_t)out->device_size + 1)
                         << (out->device_size_multiplier + 2 + out->read_block_length);
        return sdmmc_cap_blocks(bytes / SDMMC_BLOCK_SIZE);
    }
    case KovaHalSdTypeMMCHighCapacity: {
        out->device_size = sdmmc_register_bits(csd, 73, 62);
        out->device_size_multiplier = (uint8_t)sdmmc_register_bits(csd, 49, 47);
        const uint8_t* sec = &ext_csd->raw[EXT_CSD_SEC_COUNT];
        return (uint32_t)sec[0] | ((uint32_t)sec[1] << 8) | ((uint32_t)sec[2] << 16) |
               ((uint32_t)sec[3] << 24);
    }
    default:
        kova_crash("Unknown SD/MMC type");
    }
}

// A name field of the card: printable characters only, the rest as '?', always terminated.
static void sdmmc_copy_name(char* to, const uint32_t cid[4], unsigned high, unsigned count) {
    for (unsigned i = 0; i < count; i++) {
        uint8_t c = (uint8_t)sdmmc_register_bits(cid, high - 8 * i, high - 8 * i - 7);
        to[i] = (c >= 0x20 && c < 0x7F) ? (char)c : '?';
    }
    to[count] = '\0';
}

void sdmmc_decode_cid(
    const uint32_t cid[4], KovaHalSdType type, uint8_t ext_csd_rev, KovaHalSdInfo* info) {
    info->manufacturer_id = (uint8_t)sdmmc_register_bits(cid, 127, 120);
    switch (type) {
    case KovaHalSdTypeSC:
    case KovaHalSdTypeHCXC: {
        sdmmc_copy_name(info->oem_id, cid, 119, 2);
        sdmmc_copy_name(info->product_name, cid, 103, 5);
        uint8_t revision = (uint8_t)sdmmc_register_bits(cid, 63, 56);
        info->product_revision_major = revision >> 4;
        info->product_revision_minor = revision & 0x0F;
        info->product_serial_number = sdmmc_register_bits(cid, 55, 24);
        info->manufacturing_year = (uint16_t)(2000u + sdmmc_register_bits(cid, 19, 12));
        info->manufacturing_month = (uint8_t)sdmmc_register_bits(cid, 11, 8);
        break;
    }
    case KovaHalSdTypeMMCLowCapacity:
    case KovaHalSdTypeMMCHighCapacity: {
        // The eMMC CID has its own layout: an 8-bit OEM id (shown as two hex digits), six
        // name characters (five kept), and a 4-bit year counted from 1997, or from 2013 on
        // devices of extended CSD revision 5 and later.
        static const char hex[] = "0123456789ABCDEF";
        uint8_t oem = (uint8_t)sdmmc_register_bits(cid, 111, 104);
        info->oem_id[0] = hex[oem >> 4];
        info->oem_id[1] = hex[oem & 0x0F];
        info->oem_id[2] = '\0';
        sdmmc_copy_name(info->product_name, cid, 103, 5);
        uint8_t revision = (uint8_t)sdmmc_register_bits(cid, 55, 48);
        info->product_revision_major = revision >> 4;
        info->product_revision_minor = revision & 0x0F;
        info->product_serial_number = sdmmc_register_bits(cid, 47, 16);
        info->manufacturing_month = (uint8_t)sdmmc_register_bits(cid, 15, 12);
        uint16_t base = ext_csd_rev > 4 ? 2013u : 1997u;
        info->manufacturing_year = (uint16_t)(base + sdmmc_register_bits(cid, 11, 8));
        break;
    }
    default:
        kova_crash("Unknown SD/MMC type");
    }
}

void sdmmc_decode_sd_status(const uint8_t status[64], CardStatus* out) {
    out->data_bus_width = (uint8_t)sdmmc_data_bits(status, 512, 511, 510);
    out->secured_mode = sdmmc_data_bits(status, 512, 509, 509);
    out->card_type = (uint16_t)sdmmc_data_bits(status, 512, 495, 480);
    out->protected_area_size = sdmmc_data_bits(status, 512, 479, 448);
    out->speed_class = (uint8_t)sdmmc_data_bits(status, 512, 447, 440);
    out->performance_move = (uint8_t)sdmmc_data_bits(status, 512, 439, 432);
    out->allocation_unit_size = (uint8_t)sdmmc_data_bits(status, 512, 431, 428);
    out->erase_size = (uint16_t)sdmmc_data_bits(status, 512, 423, 408);
    out->erase_timeout = (uint8_t)sdmmc_data_bits(status, 512, 407, 402);
    out->erase_offset = (uint8_t)sdmmc_data_bits(status, 512, 401, 400);
    out->uhs_speed_grade = (uint8_t)sdmmc_data_bits(status, 512, 399, 396);
    out->uhs_allocation_unit_size = (uint8_t)sdmmc_data_bits(status, 512, 395, 392);
    out->video_speed_class = (uint8_t)sdmmc_data_bits(status, 512, 391, 384);
}

KovaHalSdSpeed sdmmc_sd_speed(KovaHalSdType type, const CardStatus* status) {
    if (type != KovaHalSdTypeHCXC)
        return KovaHalSdSpeedNormal;
    if (status->uhs_speed_grade != 0 || status->uhs_allocation_unit_size != 0)
        return KovaHalSdSpeedUltraHigh;
    return KovaHalSdSpeedHigh;
}
