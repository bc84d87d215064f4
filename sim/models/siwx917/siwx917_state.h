#pragma once
// What the SiWx917 keeps in its own flash across resets and power cuts: the image slots its
// boot loader writes, whether each holds a validated image, and which slot it starts per image
// type. The boot loader writes a slot as the upload arrives and validates it only when the
// install succeeds, so a slot whose upload or install was cut holds what had arrived and is not
// valid. Kept in a file between runs of the simulator (siwx917_state_save/_load).

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {

enum class Siwx917Image { Nwp, Mcu };

struct Siwx917Slot {
    std::vector<uint8_t> bytes;
    bool valid = false; // the boot loader installed it and checked it
    bool operator==(const Siwx917Slot&) const = default;
};

struct Siwx917State {
    std::map<std::pair<Siwx917Image, unsigned>, Siwx917Slot> slots;
    std::map<Siwx917Image, unsigned> installed; // the slot last installed, per image type
    bool operator==(const Siwx917State&) const = default;

    // The slot the chip would start for `type`: installed and still valid (nullptr: none).
    const Siwx917Slot* running(Siwx917Image type) const;
};

// Slots are numbered 0 to 15, as the boot loader's slot prompt takes one hex digit.
constexpr unsigned kSiwx917Slots = 16;
// No slot of the chip holds more.
constexpr size_t kSiwx917SlotBytes = 8u << 20;

// Writes the state to `path` (replacing it as a whole). False with `*error` set when the file
// cannot be written.
bool siwx917_state_save(const Siwx917State& state, const std::string& path, std::string* error);

// Reads a file siwx917_state_save wrote. A missing file is a chip that never held an image
// (true, empty state). False with `*error` ("PATH: reason") for a file that cannot be read or is
// not such a state; `*state` is then untouched.
bool siwx917_state_load(Siwx917State* state, const std::string& path, std::string* error);

// Writes every slot's bytes as <dir>/nwp_<slot>.rps or mcu_<slot>.rps (empty slots not); false on
// an I/O error.
bool siwx917_state_save_images(const Siwx917State& state, const std::string& dir);

// The file's contents for a state, and the state back from them: false with `*error` saying what is
// wrong; `*state` is then untouched.
std::string siwx917_state_text(const Siwx917State& state);
bool siwx917_state_parse(const std::string& text, Siwx917State* state, std::string* error);

// "nwp" or "mcu".
const char* siwx917_image_name(Siwx917Image type);

} // namespace sim
