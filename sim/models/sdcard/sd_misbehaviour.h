#pragma once
// A card that answers wrongly: the kinds of wrong answer a misbehaving card (or a damaged bus)
// gives, and the seeded choice of when and how. Every choice is a pure function of the seed and
// the number of commands the card has seen, so a seed replays the same run exactly.
//
// Header only: the card model (sd_card.cpp) is its one user.

#include <cstdint>
#include <string>

namespace sim {

// What a misbehaving card may do to one command (bit flags; a card is given a set of them).
enum SdMischief : uint32_t {
    SdMischiefFlipResponseBits = 1u << 0,  // R1, R3, R6, R7: one to three bits of the word flipped
    SdMischiefWrongIfCondEcho = 1u << 1,   // SD CMD8: another voltage or check pattern echoed
    SdMischiefRandomRegister = 1u << 2,    // R2: random CID or CSD (any CSD_STRUCTURE, READ_BL_LEN,
                                           // C_SIZE, C_SIZE_MULT)
    SdMischiefOcrNeverReady = 1u << 3,     // R3: power-up never done, until the card is powered off
    SdMischiefOcrFlipCapacity = 1u << 4,   // SD R3 with power-up done: the CCS bit flipped
    SdMischiefScrNarrowBus = 1u << 5,      // SD ACMD51: the SCR offers no 4-bit bus
    SdMischiefRandomExtCsd = 1u << 6,      // eMMC CMD8: random SEC_COUNT, device type and revision
    SdMischiefResponseCrc = 1u << 7,       // the response arrives with a bad CRC
    SdMischiefCommandTimeout = 1u << 8,    // the response is lost (the command took effect)
    SdMischiefDataCrc = 1u << 9,           // one block of this command's data fails its CRC
    SdMischiefDataNeverArrives = 1u << 10, // the blocks of this transfer stop coming (or being
                                           // taken) part-way
    SdMischiefRegisterNeverArrives = 1u << 11, // a register sent on the data lines never comes
    SdMischiefEndlessBusy = 1u << 12,          // busy (D0 low) until the card is powered off
    SdMischiefVanish = 1u << 13,               // gone until powered off: from this command, or
                                               // part-way through its data
};

// Kinds whose consequences the driver can only see at the end of a long wait (tens of thousands
// of polls or a data time-out at the identification clock): seconds of polling each.
constexpr uint32_t kSdMischiefSlow =
    SdMischiefOcrNeverReady | SdMischiefRegisterNeverArrives | SdMischiefEndlessBusy;
constexpr uint32_t kSdMischiefAll = (1u << 14) - 1;
constexpr uint32_t kSdMischiefQuick = kSdMischiefAll & ~kSdMischiefSlow;

struct SdMisbehaviour {
    uint64_t seed = 0;
    uint32_t per_mille = 0; // share of commands that are answered wrongly
    uint32_t kinds = kSdMischiefQuick;
};

// One wrong answer given: the command (application commands as 100 + index), the card's command
// count when it came, and what was done.
struct SdMischiefEvent {
    uint64_t command_number;
    uint32_t command;
    SdMischief kind;
};

inline const char* sd_mischief_name(SdMischief kind) {
    switch (kind) {
    case SdMischiefFlipResponseBits:
        return "flipped response bits";
    case SdMischiefWrongIfCondEcho:
        return "wrong CMD8 echo";
    case SdMischiefRandomRegister:
        return "random CID/CSD";
    case SdMischiefOcrNeverReady:
        return "OCR never ready";
    case SdMischiefOcrFlipCapacity:
        return "OCR capacity bit flipped";
    case SdMischiefScrNarrowBus:
        return "SCR without 4-bit bus";
    case SdMischiefRandomExtCsd:
        return "random extended CSD";
    case SdMischiefResponseCrc:
        return "response CRC error";
    case SdMischiefCommandTimeout:
        return "response lost";
    case SdMischiefDataCrc:
        return "data CRC error";
    case SdMischiefDataNeverArrives:
        return "data stops";
    case SdMischiefRegisterNeverArrives:
        return "register data never sent";
    case SdMischiefEndlessBusy:
        return "endless busy";
    case SdMischiefVanish:
        return "card vanished";
    }
    return "?";
}

inline std::string sd_describe(const SdMischiefEvent& e) {
    std::string command = e.command >= 100 ? "ACMD" + std::to_string(e.command - 100)
                                           : "CMD" + std::to_string(e.command);
    return "#" + std::to_string(e.command_number) + " " + command + ": " + sd_mischief_name(e.kind);
}

// The seeded random source: splitmix64 of the seed and a position, so that a draw depends on
// nothing but where in the run it is made.
class SdDice {
  public:
    SdDice(uint64_t seed, uint64_t position)
        : state_(seed * 0x9E3779B97F4A7C15ull ^ (position + 1) * 0xD1B54A32D192ED03ull) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return n ? (uint32_t)(next() % n) : 0; }

  private:
    uint64_t state_;
};

} // namespace sim
