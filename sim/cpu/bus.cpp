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

Bus::Page* Bus::page(uintptr_t address, bool create) const {
    uintptr_t number = address / (kPageWords * 4);
    if (last_page_ && last_page_number_ == number)
        return last_page_;
    auto it = pages_.find(number);
    if (it == pages_.end()) {
        if (!create)
            return nullptr;
        it = pages_.emplace(number, std::make_unique<Page>()).first; // zero-filled
    }
    last_page_number_ = number;
    last_page_ = it->second.get();
    return last_page_;
}

uint32_t Bus::stored(uintptr_t address, uint32_t width) const {
    const Page* p = page(address, false);
    uint32_t word = p ? (*p)[(address / 4) % kPageWords] : 0;
    uint32_t shift = 8 * (address & 3);
    uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
    return (word >> shift) & mask;
}

void Bus::store(uintptr_t address, uint32_t width, uint32_t value) {
    uint32_t& word = (*page(address, true))[(address / 4) % kPageWords];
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
