#pragma once
// The registers a simulated card reports, laid out bit for bit as the SD physical layer and the
// JEDEC eMMC standards define them: CID, CSD, OCR, SCR, SD status, the SD switch status and the
// eMMC extended CSD.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

enum class SdCardKind {
    SdV1,         // SD 1.x, standard capacity: does not answer CMD8
    SdV2Standard, // SD 2.0+, standard capacity (byte addresses)
    SdV2High,     // SDHC/SDXC (block addresses)
    MmcLow,       // eMMC up to 2 GB (byte addresses)
    MmcHigh,      // eMMC above 2 GB (sector addresses)
};

constexpr bool is_mmc(SdCardKind kind) {
    return kind == SdCardKind::MmcLow || kind == SdCardKind::MmcHigh;
}
constexpr bool is_block_addressed(SdCardKind kind) {
    return kind == SdCardKind::SdV2High || kind == SdCardKind::MmcHigh;
}

struct SdCardIdentity {
    uint8_t manufacturer_id = 0x9C;
    char oem[3] = "VN";         // SD: two characters; eMMC: the first is the OEM id byte
    char product[7] = "VRNSIM"; // SD: five characters are used, eMMC six
    uint8_t revision = 0x21;    // major.minor as two BCD digits
    uint32_t serial = 0x0BADCAFE;
    uint8_t month = 6;
    uint16_t year = 2023;
};

// A register as the card sends it: most significant byte first. Bit n of an N-bit register is
// bit (n % 8) of byte (N - 1 - n) / 8.
class BitRegister {
  public:
    explicit BitRegister(unsigned bits) : bytes_(bits / 8, 0), bits_(bits) {}
    void put(unsigned high, unsigned low, uint64_t value);
    uint64_t get(unsigned high, unsigned low) const;
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // 128-bit registers: the four response words, bits 127:96 first.
    std::array<uint32_t, 4> words() const;
    // 128-bit registers: CRC7 of bits 127:8 into bits 7:1, and the end bit.
    void seal();

  private:
    std::vector<uint8_t> bytes_;
    unsigned bits_;
};

uint8_t sd_crc7(const uint8_t* data, size_t size);

// How a standard-capacity card describes its size: blocks of 2^read_bl_len bytes, counted as
// (c_size + 1) x 2^(c_size_mult + 2). The largest geometry that fits in `bytes`.
struct SdGeometry {
    uint32_t read_bl_len = 9;
    uint32_t c_size_mult = 0;
    uint32_t c_size = 0;
    uint64_t bytes() const { return (uint64_t)(c_size + 1) << (c_size_mult + 2 + read_bl_len); }
};
SdGeometry sd_standard_geometry(uint64_t bytes);

BitRegister sd_build_cid(SdCardKind kind, const SdCardIdentity& id);
// `bytes` is the card size as the geometry gives it (standard capacity) or a multiple of 512 KiB
// (SD high capacity); high-capacity eMMC report their size in the extended CSD only.
BitRegister sd_build_csd(SdCardKind kind, uint64_t bytes);
BitRegister sd_build_scr(SdCardKind kind, bool wide_bus);
BitRegister sd_build_status(SdCardKind kind, bool wide_bus_selected, bool uhs_speed_grade);
BitRegister sd_build_switch_status(bool high_speed_supported, bool switched);
std::vector<uint8_t> mmc_build_ext_csd(uint64_t sectors, bool high_speed, bool ddr);

// Extended CSD bytes the eMMC model reads and changes.
namespace ext_csd {
constexpr unsigned kBusWidth = 183;
constexpr unsigned kHsTiming = 185;
constexpr unsigned kPowerClass = 187;
constexpr unsigned kRevision = 192;
constexpr unsigned kDeviceType = 196;
constexpr unsigned kPowerClass52_360 = 202;
constexpr unsigned kPowerClass26_360 = 203;
constexpr unsigned kSecCount = 212;
constexpr unsigned kPowerClassDdr52_360 = 239;
constexpr unsigned kGenericCmd6Time = 248;
} // namespace ext_csd

} // namespace sim
