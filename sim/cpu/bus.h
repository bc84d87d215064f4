#pragma once
// The simulated board's peripheral bus. Models attach to address ranges; an access to an address
// no model claims reads back what was last written there (0 at reset), like a register that only
// stores its value.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
    // The default register file in pages of 1 KB: models poll the registers they do not model
    // (the clock controller's enables, for one) on every access, so the page last used is kept.
    static constexpr uintptr_t kPageWords = 256;
    using Page = std::array<uint32_t, kPageWords>;
    const Range* find(uintptr_t address) const;
    Page* page(uintptr_t address, bool create) const;

    Cpu& cpu_;
    std::map<uintptr_t, Range> ranges_;                                  // keyed by base
    mutable std::unordered_map<uintptr_t, std::unique_ptr<Page>> pages_; // keyed by page number
    mutable uintptr_t last_page_number_ = 0;
    mutable Page* last_page_ = nullptr;
};

} // namespace sim
