#include "event_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sim {

uint64_t EventQueue::add(uint64_t cycle, EventFn&& fn, bool background) {
    uint32_t slot;
    if (!free_slots_.empty()) {
        slot = free_slots_.back();
        free_slots_.pop_back();
    } else {
        if (slots_.size() >= (size_t{1} << kSlotBits)) {
            std::fprintf(stderr, "simulated CPU: too many timed events queued\n");
            std::abort();
        }
        slot = (uint32_t)slots_.size();
        slots_.emplace_back();
    }
    uint64_t id = (++sequence_ << kSlotBits) | slot;
    Slot& s = slots_[slot];
    s.fn = std::move(fn);
    s.id = id;
    s.background = background;
    if (background)
        background_++;
    heap_.push_back({});
    sift_up((uint32_t)heap_.size() - 1, Entry{cycle, id});
    return id;
}

void EventQueue::cancel(uint64_t id) {
    uint32_t slot = slot_of(id);
    if (id == 0 || slot >= slots_.size() || slots_[slot].id != id)
        return; // already run or cancelled
    remove_at(slots_[slot].heap_index);
}

bool EventQueue::pop_due(uint64_t now, EventFn& fn) {
    if (heap_.empty() || heap_.front().cycle > now)
        return false;
    Slot& s = slots_[slot_of(heap_.front().id)];
    // The callable leaves its slot before it runs: it may schedule events that reuse or move it.
    fn = std::move(s.fn);
    remove_at(0);
    return true;
}

uint64_t EventQueue::next_foreground_cycle() const {
    uint64_t next = UINT64_MAX;
    for (const Entry& e : heap_)
        if (!slots_[slot_of(e.id)].background)
            next = std::min(next, e.cycle);
    return next;
}

void EventQueue::remove_at(uint32_t index) {
    uint32_t slot = slot_of(heap_[index].id);
    Slot& s = slots_[slot];
    if (s.background)
        background_--;
    s.fn.reset();
    s.id = 0;
    free_slots_.push_back(slot);
    Entry last = heap_.back();
    heap_.pop_back();
    if (index == heap_.size())
        return;
    if (index > 0 && last.before(heap_[(index - 1) / 2]))
        sift_up(index, last);
    else
        sift_down(index, last);
}

void EventQueue::place(uint32_t index, const Entry& entry) {
    heap_[index] = entry;
    slots_[slot_of(entry.id)].heap_index = index;
}

void EventQueue::sift_up(uint32_t index, Entry entry) {
    while (index > 0) {
        uint32_t parent = (index - 1) / 2;
        if (!entry.before(heap_[parent]))
            break;
        place(index, heap_[parent]);
        index = parent;
    }
    place(index, entry);
}

void EventQueue::sift_down(uint32_t index, Entry entry) {
    const uint32_t size = (uint32_t)heap_.size();
    for (;;) {
        uint32_t child = 2 * index + 1;
        if (child >= size)
            break;
        if (child + 1 < size && heap_[child + 1].before(heap_[child]))
            child++;
        if (!heap_[child].before(entry))
            break;
        place(index, heap_[child]);
        index = child;
    }
    place(index, entry);
}

} // namespace sim
