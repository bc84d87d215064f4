#include "bus.h"

#include "cpu.h"

namespace sim {

void Bus::attach(uintptr_t base, uint32_t size, BusDevice device) {
    ranges_[base] = Range{base, size, std::move(device)};
}

const Bus::Range* Bus::find(uintptr_t address) const {
    auto it = ranges_.upper_bound(address);
    if (it == ranges_.begin())
        return nullptr;
    --it;
    const Range& r = it->second;
    return address < r.base + r.size ? &r : nullptr;
}

uint32_t Bus::stored(uintptr_t address, uint32_t width) const {
    auto it = words_.find(address & ~uintptr_t(3));
    uint32_t word = it == words_.end() ? 0 : it->second;
    uint32_t shift = 8 * (address & 3);
    uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
    return (word >> shift) & mask;
}

void Bus::store(uintptr_t address, uint32_t width, uint32_t value) {
    uint32_t& word = words_[address & ~uintptr_t(3)];
    uint32_t shift = 8 * (address & 3);
    uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
    word = (word & ~(mask << shift)) | ((value & mask) << shift);
}

uint32_t Bus::read(uintptr_t address, uint32_t width) {
    uint32_t value = 0;
    if (cpu_.core_read(address, width, value))
        return value;
    if (const Range* r = find(address))
        return r->device.read((uint32_t)(address - r->base), width);
    return stored(address, width);
}

void Bus::write(uintptr_t address, uint32_t width, uint32_t value) {
    if (cpu_.core_write(address, width, value))
        return;
    if (const Range* r = find(address)) {
        r->device.write((uint32_t)(address - r->base), width, value);
        return;
    }
    store(address, width, value);
}

} // namespace sim
