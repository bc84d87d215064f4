#include "sd_registers.h"

namespace sim {

void BitRegister::put(unsigned high, unsigned low, uint64_t value) {
    for (unsigned bit = low; bit <= high; bit++) {
        uint8_t& byte = bytes_[(bits_ - 1 - bit) / 8];
        uint8_t mask = (uint8_t)(1u << (bit % 8));
        if ((value >> (bit - low)) & 1)
            byte |= mask;
        else
            byte &= (uint8_t)~mask;
    }
}

uint64_t BitRegister::get(unsigned high, unsigned low) const {
    uint64_t value = 0;
    for (unsigned bit = high + 1; bit-- > low;)
        value = (value << 1) | ((bytes_[(bits_ - 1 - bit) / 8] >> (bit % 8)) & 1);
    return value;
}

std::array<uint32_t, 4> BitRegister::words() const {
    std::array<uint32_t, 4> w{};
    for (unsigned i = 0; i < 16; i++)
        w[i / 4] = (w[i / 4] << 8) | bytes_[i];
    return w;
}

void BitRegister::seal() {
    bytes_[15] = (uint8_t)((sd_crc7(bytes_.data(), 15) << 1) | 1);
}

uint8_t sd_crc7(const uint8_t* data, size_t size) {
    // Polynomial x^7 + x^3 + 1, most significant bit first.
    uint8_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        for (int bit = 7; bit >= 0; bit--) {
            uint8_t in = (uint8_t)(((data[i] >> bit) & 1) ^ ((crc >> 6) & 1));
            crc = (uint8_t)((crc << 1) & 0x7F);
            if (in)
                crc ^= 0x09;
        }
    }
    return crc;
}

SdGeometry sd_standard_geometry(uint64_t bytes) {
    SdGeometry best;
    for (uint32_t bl = 9; bl <= 10; bl++) {
        for (uint32_t mult = 0; mult <= 7; mult++) {
            uint64_t unit = (uint64_t)1 << (mult + 2 + bl);
            uint64_t count = bytes / unit;
            if (count == 0)
                continue;
            if (count > 4096)
                count = 4096;
            SdGeometry g{bl, mult, (uint32_t)(count - 1)};
            if (g.bytes() > best.bytes())
                best = g;
        }
    }
    return best;
}

BitRegister sd_build_cid(SdCardKind kind, const SdCardIdentity& id) {
    BitRegister cid(128);
    cid.put(127, 120, id.manufacturer_id);
    if (is_mmc(kind)) {
        cid.put(113, 112, 1); // BGA package
        cid.put(111, 104, (uint8_t)id.oem[0]);
        for (unsigned i = 0; i < 6; i++)
            cid.put(103 - 8 * i, 96 - 8 * i, (uint8_t)id.product[i]);
        cid.put(55, 48, id.revision);
        cid.put(47, 16, id.serial);
        cid.put(15, 12, id.month);
        // Devices of extended CSD revision 5 and later count years from 2013.
        cid.put(11, 8, (uint32_t)(id.year - 2013) & 0xF);
    } else {
        cid.put(119, 112, (uint8_t)id.oem[0]);
        cid.put(111, 104, (uint8_t)id.oem[1]);
        for (unsigned i = 0; i < 5; i++)
            cid.put(103 - 8 * i, 96 - 8 * i, (uint8_t)id.product[i]);
        cid.put(63, 56, id.revision);
        cid.put(55, 24, id.serial);
        cid.put(19, 12, (uint32_t)(id.year - 2000));
        cid.put(11, 8, id.month);
    }
    cid.seal();
    return cid;
}

BitRegister sd_build_csd(SdCardKind kind, uint64_t bytes) {
    BitRegister csd(128);
    csd.put(95, 84, is_mmc(kind) ? 0x0F5 : 0x5B5); // command classes
    csd.put(25, 22, 9);                            // WRITE_BL_LEN: 512
    if (kind == SdCardKind::SdV2High) {
        csd.put(127, 126, 1);
        csd.put(119, 112, 0x0E); // TAAC
        csd.put(103, 96, 0x32);  // 25 MHz
        csd.put(83, 80, 9);
        csd.put(69, 48, bytes / (512 * 1024) - 1);
        csd.put(46, 46, 1);
        csd.put(45, 39, 0x7F);
        csd.put(28, 26, 2);
    } else {
        csd.put(127, 126, is_mmc(kind) ? 3 : 0); // eMMC: version in the extended CSD
        if (is_mmc(kind))
            csd.put(125, 122, 4); // SPEC_VERS: 4.x and later
        csd.put(119, 112, 0x26);
        csd.put(103, 96, 0x32); // 25 MHz (eMMC: 26 MHz)
        if (kind == SdCardKind::MmcHigh) {
            // Above 2 GB: the largest size the CSD can express; the extended CSD counts sectors.
            csd.put(83, 80, 9);
            csd.put(73, 62, 0xFFF);
            csd.put(49, 47, 7);
        } else {
            SdGeometry g = sd_standard_geometry(bytes);
            csd.put(83, 80, g.read_bl_len);
            csd.put(73, 62, g.c_size);
            csd.put(49, 47, g.c_size_mult);
        }
        csd.put(61, 59, 6); // VDD currents
        csd.put(58, 56, 6);
        csd.put(55, 53, 6);
        csd.put(52, 50, 6);
        csd.put(28, 26, 4);
    }
    csd.seal();
    return csd;
}

BitRegister sd_build_scr(SdCardKind kind, bool wide_bus) {
    BitRegister scr(64);
    bool v1 = kind == SdCardKind::SdV1;
    scr.put(59, 56, v1 ? 1 : 2);                           // SD_SPEC: 1.10 or 2.00+
    scr.put(54, 52, kind == SdCardKind::SdV2High ? 3 : 2); // SD_SECURITY
    scr.put(51, 48, wide_bus ? 0x5 : 0x1); // SD_BUS_WIDTHS: 1 bit (bit 0), 4 bits (bit 2)
    scr.put(47, 47, v1 ? 0 : 1);           // SD_SPEC3
    return scr;
}

BitRegister sd_build_status(SdCardKind kind, bool wide_bus_selected, bool uhs_speed_grade) {
    BitRegister status(512);
    status.put(511, 510, wide_bus_selected ? 2 : 0); // DAT_BUS_WIDTH
    status.put(447, 440, 4);                         // SPEED_CLASS: class 10
    status.put(439, 432, 10);                        // PERFORMANCE_MOVE, MB/s
    status.put(431, 428, 9);                         // AU_SIZE: 4 MB
    status.put(423, 408, 1);                         // ERASE_SIZE
    status.put(407, 402, 1);                         // ERASE_TIMEOUT
    if (kind == SdCardKind::SdV2High && uhs_speed_grade) {
        status.put(399, 396, 1); // UHS_SPEED_GRADE: 10 MB/s
        status.put(395, 392, 9); // UHS_AU_SIZE: 4 MB
    }
    return status;
}

BitRegister sd_build_switch_status(bool high_speed_supported, bool switched) {
    BitRegister status(512);
    status.put(511, 496, 200); // maximum current, mA
    // Function groups 6..2 offer their default function only; group 1 (access mode) high speed.
    for (unsigned group = 2; group <= 6; group++)
        status.put(415 + 16 * (group - 1), 400 + 16 * (group - 1), 1);
    status.put(415, 400, high_speed_supported ? 0x3 : 0x1);
    status.put(379, 376, switched ? 1 : (high_speed_supported ? 0 : 0xF));
    status.put(375, 368, 1); // data structure version
    return status;
}

std::vector<uint8_t> mmc_build_ext_csd(uint64_t sectors, bool high_speed, bool ddr) {
    std::vector<uint8_t> ext(512, 0);
    ext[504] = 1;                        // S_CMD_SET: standard MMC
    ext[ext_csd::kGenericCmd6Time] = 10; // x 10 ms
    uint32_t sec_count = sectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)sectors;
    for (unsigned i = 0; i < 4; i++) // least significant byte first
        ext[ext_csd::kSecCount + i] = (uint8_t)(sec_count >> (8 * i));
    uint8_t type = 0;
    if (high_speed)
        type |= 0x03; // 26 and 52 MHz
    if (high_speed && ddr)
        type |= 0x04; // DDR at 52 MHz, 3 V
    ext[ext_csd::kDeviceType] = type;
    ext[ext_csd::kRevision] = 8; // eMMC 5.1
    ext[ext_csd::kPowerClass26_360] = 0x11;
    ext[ext_csd::kPowerClass52_360] = 0x22;
    ext[ext_csd::kPowerClassDdr52_360] = 0x33;
    return ext;
}

} // namespace sim
