#include "bus.h"

#include <cstdio>
#include <cstdlib>

#include "cpu.h"

namespace sim {

void Bus::attach(uintptr_t base, uint32_t size, BusDevice device) {
    if (size == 0 || base + size - 1 > UINT32_MAX) {
        std::fprintf(stderr, "simulated bus: a device outside the 32-bit address space\n");
        std::abort();
    }
    // Assigning keeps the map node, so pages that point at an earlier device stay valid.
    ranges_[base] = Range{base, size, std::move(device)};
    map_pages(base, size);
}

// Which device each page of a range goes to, after an attach.
void Bus::map_pages(uintptr_t base, uint32_t size) {
    const uintptr_t page_bytes = uintptr_t{1} << kPageShift;
    for (uintptr_t page = base & ~(page_bytes - 1); page < base + size; page += page_bytes) {
        Slot* s = make_slot(page);
        s->device = nullptr;
        s->shared = false;
        auto it = ranges_.upper_bound(page + page_bytes - 1);
        while (it != ranges_.begin()) {
            --it;
            const Range& r = it->second;
            if (r.base + r.size <= page)
                break; // ranges do not overlap, so none further down reaches this page
            if (r.base <= page && r.base + r.size >= page + page_bytes && !s->shared)
                s->device = &r;
            else
                s->shared = true;
        }
        if (s->shared)
            s->device = nullptr;
    }
}

Bus::Slot* Bus::make_slot(uintptr_t address) const {
    if (address > UINT32_MAX)
        return nullptr;
    std::unique_ptr<Block>& block = blocks_[address >> kBlockShift];
    if (!block)
        block = std::make_unique<Block>();
    return &(*block)[(address >> kPageShift) & (kPagesPerBlock - 1)];
}

const Bus::Range* Bus::find(uintptr_t address) const {
    auto it = ranges_.upper_bound(address);
    if (it == ranges_.begin())
        return nullptr;
    --it;
    const Range& r = it->second;
    return address < r.base + r.size ? &r : nullptr;
}

uint32_t& Bus::word_cell(uintptr_t address) {
    Slot* s = make_slot(address);
    if (!s) {
        std::fprintf(
            stderr,
            "simulated bus: a register at 0x%llx, beyond the address space\n",
            (unsigned long long)address);
        std::abort();
    }
    if (!s->registers)
        s->registers = std::make_unique<Page>(); // zero-filled
    return (*s->registers)[(address / 4) % kPageWords];
}

const uint32_t& Bus::stored_word(uintptr_t address) {
    return word_cell(address);
}

const uint64_t& Bus::page_writes(uintptr_t address) {
    word_cell(address); // the page's slot, made if need be
    return slot(address)->writes;
}

void Bus::store(uintptr_t address, uint32_t width, uint32_t value) {
    uint32_t& word = word_cell(address);
    slot(address)->writes++;
    uint32_t shift = 8 * (address & 3);
    uint32_t mask = mask_of(width);
    word = (word & ~(mask << shift)) | ((value & mask) << shift);
}

// The core's peripherals, pages shared by several devices, and plain registers.
uint32_t Bus::read_elsewhere(uintptr_t address, uint32_t width) {
    if (address >= kCoreBase && address < kCoreEnd) {
        uint32_t value = 0;
        if (cpu_.core_read(address, width, value))
            return value;
    }
    if (const Slot* s = slot(address)) {
        const Range* r = s->device ? s->device : s->shared ? find(address) : nullptr;
        if (r)
            return r->device.read((uint32_t)(address - r->base), width);
        uint32_t word = s->registers ? (*s->registers)[(address / 4) % kPageWords] : 0;
        return (word >> (8 * (address & 3))) & mask_of(width);
    }
    return 0;
}

void Bus::write_elsewhere(uintptr_t address, uint32_t width, uint32_t value) {
    if (address >= kCoreBase && address < kCoreEnd && cpu_.core_write(address, width, value))
        return;
    if (Slot* s = slot(address)) {
        const Range* r = s->device ? s->device : s->shared ? find(address) : nullptr;
        if (r) {
            s->writes++;
            r->device.write((uint32_t)(address - r->base), width, value);
            return;
        }
    }
    store(address, width, value);
}

} // namespace sim
