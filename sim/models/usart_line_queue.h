#pragma once
// The frames on a serial line, oldest first: added at the back, consumed from the front as the
// receiver passes them, searched by time at every character. Kept in one block of memory so
// that a search is plain pointer arithmetic; the front is consumed by moving an index, and the
// block is reused once everything in it has been consumed (on a line that carries one frame at
// a time, after every character).

#include <cstddef>
#include <vector>

namespace sim {

template <class T> class LineQueue {
  public:
    bool empty() const { return head_ == items_.size(); }
    size_t size() const { return items_.size() - head_; }
    const T* begin() const { return items_.data() + head_; }
    const T* end() const { return items_.data() + items_.size(); }
    const T& front() const { return items_[head_]; }
    T& back() { return items_.back(); }
    const T& back() const { return items_.back(); }

    void push_back(const T& item) {
        if (empty())
            clear();
        items_.push_back(item);
    }
    void pop_back() {
        items_.pop_back();
        if (empty())
            clear();
    }
    void pop_front() {
        head_++;
        // Consumed entries are dropped when they are most of the block, so it stays small.
        if (empty())
            clear();
        else if (head_ >= kCompactAt && head_ * 2 >= items_.size()) {
            items_.erase(items_.begin(), items_.begin() + (ptrdiff_t)head_);
            head_ = 0;
        }
    }
    void clear() {
        items_.clear();
        head_ = 0;
    }

  private:
    static constexpr size_t kCompactAt = 64;
    std::vector<T> items_;
    size_t head_ = 0;
};

} // namespace sim
