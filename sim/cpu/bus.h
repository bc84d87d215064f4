#pragma once
// The simulated board's peripheral bus. Models attach to address ranges; an access to an address
// no model claims reads back what was last written there (0 at reset), like a register that only
// stores its value.

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "inline_function.h"

namespace sim {

class Cpu;

struct BusDevice {
    // Offsets are from the attached base; width is 1, 2 or 4 bytes.
    InlineFunction<uint32_t(uint32_t offset, uint32_t width)> read;
    InlineFunction<void(uint32_t offset, uint32_t width, uint32_t value)> write;
};

class Bus {
  public:
    explicit Bus(Cpu& cpu) : cpu_(cpu) {}
    // A range attached again at the same base replaces the earlier device.
    void attach(uintptr_t base, uint32_t size, BusDevice device);
    // Inline for a page that one device covers: every register read of the firmware starts here.
    uint32_t read(uintptr_t address, uint32_t width) {
        const Slot* s = slot(address);
        if (s && s->device && (address < kCoreBase || address >= kCoreEnd))
            return s->device->device.read((uint32_t)(address - s->device->base), width);
        return read_elsewhere(address, width);
    }
    // Inline for a page that one device covers, as read().
    void write(uintptr_t address, uint32_t width, uint32_t value) {
        Slot* s = slot(address);
        if (s && s->device && (address < kCoreBase || address >= kCoreEnd)) {
            s->writes++;
            s->device->device.write((uint32_t)(address - s->device->base), width, value);
            return;
        }
        write_elsewhere(address, width, value);
    }
    // What the default register file holds at an address (for models and tests). Inline: models
    // read the clock controller's enables here at every register access, past its own device
    // (which keeps its registers in this file).
    uint32_t stored(uintptr_t address, uint32_t width) const {
        const Slot* s = slot(address);
        uint32_t word = s && s->registers ? (*s->registers)[(address / 4) % kPageWords] : 0;
        return (word >> (8 * (address & 3))) & mask_of(width);
    }
    void store(uintptr_t address, uint32_t width, uint32_t value);
    // Where the default register file keeps the word at `address` (a multiple of 4), for a model
    // that reads a plain register at every access of its own. It stays in place as long as the
    // bus.
    const uint32_t& stored_word(uintptr_t address);
    // How many writes reached the 1 KB page that holds `address`, through write() or store():
    // a model that works something out from another device's registers keeps the answer while
    // the count stays. It stays in place as long as the bus.
    const uint64_t& page_writes(uintptr_t address);

  private:
    struct Range {
        uintptr_t base;
        uint32_t size;
        BusDevice device;
    };
    // The 4 GB device address space in pages of 1 KB (the finest grain devices are placed at),
    // in blocks of 16 MB made when first touched: an access finds its device or its stored
    // registers in two indexing steps.
    // The Cortex-M's own peripherals, which the CPU serves.
    static constexpr uintptr_t kCoreBase = 0xE0000000, kCoreEnd = 0xE0100000;
    static constexpr unsigned kPageShift = 10;
    static constexpr unsigned kBlockShift = 24;
    static constexpr uintptr_t kPageWords = (uintptr_t{1} << kPageShift) / 4;
    static constexpr size_t kPagesPerBlock = size_t{1} << (kBlockShift - kPageShift);
    using Page = std::array<uint32_t, kPageWords>;
    struct Slot {
        const Range* device = nullptr; // the one device that covers the whole page
        bool shared = false;           // devices cover parts of the page: look them up
        std::unique_ptr<Page> registers;
        uint64_t writes = 0;
    };
    using Block = std::array<Slot, kPagesPerBlock>;

    // The page's slot, or nullptr where nothing was ever attached or stored (inline: every
    // register access starts here).
    const Slot* slot(uintptr_t address) const {
        if (address > UINT32_MAX)
            return nullptr;
        const Block* block = blocks_[address >> kBlockShift].get();
        return block ? &(*block)[(address >> kPageShift) & (kPagesPerBlock - 1)] : nullptr;
    }
    Slot* slot(uintptr_t address) {
        return const_cast<Slot*>(static_cast<const Bus*>(this)->slot(address));
    }
    Slot* make_slot(uintptr_t address) const;
    uint32_t& word_cell(uintptr_t address);
    static uint32_t mask_of(uint32_t width) {
        return width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
    }
    const Range* find(uintptr_t address) const;
    uint32_t read_elsewhere(uintptr_t address, uint32_t width);
    void write_elsewhere(uintptr_t address, uint32_t width, uint32_t value);
    void map_pages(uintptr_t base, uint32_t size);

    Cpu& cpu_;
    std::map<uintptr_t, Range> ranges_; // keyed by base
    mutable std::array<std::unique_ptr<Block>, size_t{1} << (32 - kBlockShift)> blocks_;
};

} // namespace sim
