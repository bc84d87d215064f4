#pragma once
// The simulated board's peripheral bus. Models attach to address ranges; an access to an address
// no model claims reads back what was last written there (0 at reset), like a register that only
// stores its value.

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>

namespace sim {

class Cpu;

struct BusDevice {
    // Offsets are from the attached base; width is 1, 2 or 4 bytes.
    std::function<uint32_t(uint32_t offset, uint32_t width)> read;
    std::function<void(uint32_t offset, uint32_t width, uint32_t value)> write;
};

class Bus {
  public:
    explicit Bus(Cpu& cpu) : cpu_(cpu) {}
    void attach(uintptr_t base, uint32_t size, BusDevice device);
    uint32_t read(uintptr_t address, uint32_t width);
    void write(uintptr_t address, uint32_t width, uint32_t value);
    // What the default register file holds at an address (for models and tests).
    uint32_t stored(uintptr_t address, uint32_t width) const;
    void store(uintptr_t address, uint32_t width, uint32_t value);

  private:
    struct Range {
        uintptr_t base;
        uint32_t size;
        BusDevice device;
    };
    const Range* find(uintptr_t address) const;

    Cpu& cpu_;
    std::map<uintptr_t, Range> ranges_; // keyed by base
    std::unordered_map<uintptr_t, uint32_t> words_;
};

} // namespace sim
