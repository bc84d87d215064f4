#pragma once
// The CPU clock's timed events: a binary heap of small entries ordered by (cycle, id), the
// callables kept in place in a pool of slots that the ids name, so that scheduling, cancelling
// and running an event cost no map node, no hash entry and, for a small callable, no heap block.
// Events due at the same cycle run in the order they were scheduled.

#include <cstdint>
#include <vector>

#include "inline_function.h"

namespace sim {

using EventFn = InlineFunction<void()>;

class EventQueue {
  public:
    // Returns the event's id: never 0, never given twice.
    uint64_t add(uint64_t cycle, EventFn&& fn, bool background);
    // Removes the event if it is still queued.
    void cancel(uint64_t id);

    bool empty() const { return heap_.empty(); }
    // Every queued event is a background one (or none is queued).
    bool only_background() const { return heap_.size() == background_; }
    // The cycle of the earliest event; the queue must not be empty.
    uint64_t next_cycle() const { return heap_.front().cycle; }
    // The cycle of the earliest event that is not a background one (UINT64_MAX: none); a scan,
    // for an idle CPU's rare look ahead.
    uint64_t next_foreground_cycle() const;
    // The cycle a queued event is due at.
    uint64_t cycle_of(uint64_t id) const { return heap_[slots_[slot_of(id)].heap_index].cycle; }
    // Some event is due by `now`.
    bool due(uint64_t now) const { return !heap_.empty() && heap_.front().cycle <= now; }
    // Takes the earliest event out when it is due by `now`; false when none is.
    bool pop_due(uint64_t now, EventFn& fn);

  private:
    struct Entry {
        uint64_t cycle;
        uint64_t id; // its order among events of the same cycle, and its slot
        bool before(const Entry& other) const {
            return cycle != other.cycle ? cycle < other.cycle : id < other.id;
        }
    };
    struct Slot {
        EventFn fn;
        uint64_t id = 0; // 0 while free
        uint32_t heap_index = 0;
        bool background = false;
    };
    // An id is a sequence number above the slot's index: ids order as the events were made.
    static constexpr unsigned kSlotBits = 24;
    static uint32_t slot_of(uint64_t id) { return (uint32_t)(id & ((1u << kSlotBits) - 1)); }

    void place(uint32_t index, const Entry& entry);
    void sift_up(uint32_t index, Entry entry);
    void sift_down(uint32_t index, Entry entry);
    void remove_at(uint32_t index);

    std::vector<Entry> heap_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_slots_;
    uint64_t sequence_ = 0;
    size_t background_ = 0;
};

} // namespace sim
