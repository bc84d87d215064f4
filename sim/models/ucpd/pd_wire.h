#pragma once
// What travels on the CC wire between the board's UCPD1 and the USB-C partner at the other end:
// whole frames (ordered set, then the bytes after it: header, data objects and the CRC-32 the
// sender appended), hard resets, and the time each takes at the wire's 300 kbit/s.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

enum class PdSop : uint8_t { Sop = 0, SopPrime = 1, SopDoublePrime = 2, CableReset = 5 };

struct PdFrame {
    PdSop sop = PdSop::Sop;
    std::vector<uint8_t> bytes; // header, objects and the CRC-32, least significant byte first
};

// Cycles of the 160 MHz clock per bit at 300 kbit/s, as a fraction.
constexpr uint64_t kPdCyclesPerBitNum = 1600, kPdCyclesPerBitDen = 3;
constexpr uint64_t pd_bits_to_cycles(uint64_t bits) {
    return bits * kPdCyclesPerBitNum / kPdCyclesPerBitDen;
}
// Preamble (64 bits) and the ordered set (four 5-bit K-codes) before the first byte.
constexpr uint64_t kPdLeadBits = 64 + 20;
// Every byte is two 5-bit symbols; a frame ends with an EOP K-code.
constexpr uint64_t kPdBitsPerByte = 10, kPdEopBits = 5;
// A hard reset: preamble and its ordered set.
constexpr uint64_t kPdHardResetBits = 64 + 20;

// CRC-32 of the USB PD physical layer (the Ethernet polynomial, reflected, inverted), and the
// frame of a message: `payload` followed by its CRC.
uint32_t pd_crc32(const uint8_t* data, size_t size);
std::vector<uint8_t> pd_with_crc(const std::vector<uint8_t>& payload);
// Whether a received frame's last four bytes are the CRC of the bytes before them.
bool pd_crc_ok(const std::vector<uint8_t>& bytes);

// The far end of the wire, as the board's UCPD1 sees it.
class PdPartner {
  public:
    virtual ~PdPartner() = default;
    // A frame the board sent, whole or cut short, delivered when its EOP has passed.
    virtual void pd_frame(const PdFrame& frame) = 0;
    // The board signalled Hard Reset.
    virtual void pd_hard_reset() = 0;
};

} // namespace sim
