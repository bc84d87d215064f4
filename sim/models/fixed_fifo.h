#pragma once
// A first-in first-out queue of at most N entries in place: a peripheral's hardware FIFO, whose
// fill level the status registers report at every read.

#include <array>
#include <cstddef>

namespace sim {

template <class T, size_t N> class FixedFifo {
  public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    const T& front() const { return entries_[head_]; }
    // The caller checks for room first, as the hardware refuses a write to a full FIFO.
    void push_back(const T& value) {
        entries_[(head_ + count_) % N] = value;
        count_++;
    }
    void pop_front() {
        head_ = (head_ + 1) % N;
        count_--;
    }
    void clear() { head_ = count_ = 0; }

  private:
    std::array<T, N> entries_{};
    size_t head_ = 0;
    size_t count_ = 0;
};

} // namespace sim
