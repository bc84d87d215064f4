#pragma once
// A callable kept inside the object when it is small (a lambda capturing a few pointers or a
// shared_ptr), so that calling it on the bus's hot path costs one indirect call and owning it
// needs no heap block; a larger callable still works, on the heap. Constructible from any
// callable with the right signature, as std::function is. A small callable that is plain bytes
// (a lambda capturing pointers and numbers, as most timed events do) is copied and moved as
// bytes, with no call: the event queue moves every event in and out of its slot.

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace sim {

template <typename Signature, size_t InlineBytes = 48> class InlineFunction;

template <typename R, typename... Args, size_t InlineBytes>
class InlineFunction<R(Args...), InlineBytes> {
  public:
    InlineFunction() = default;

    template <
        typename F,
        typename = std::enable_if_t<
            !std::is_same_v<std::decay_t<F>, InlineFunction> &&
            std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
    InlineFunction(F&& f) { // NOLINT: converts like std::function
        using Callable = std::decay_t<F>;
        if constexpr (fits<Callable>()) {
            new (storage_) Callable(std::forward<F>(f));
            call_ = [](void* p, Args... args) -> R {
                return (*static_cast<Callable*>(p))(std::forward<Args>(args)...);
            };
            if constexpr (std::is_trivially_copyable_v<Callable>)
                return; // no manager: copied as bytes, nothing to destroy
            manage_ = [](Op op, void* self, void* other) {
                Callable* c = static_cast<Callable*>(self);
                if (op == Op::Destroy)
                    c->~Callable();
                else if (op == Op::Copy)
                    new (other) Callable(*c);
                else
                    new (other) Callable(std::move(*c));
            };
        } else {
            *reinterpret_cast<Callable**>(storage_) = new Callable(std::forward<F>(f));
            call_ = [](void* p, Args... args) -> R {
                return (**static_cast<Callable**>(p))(std::forward<Args>(args)...);
            };
            manage_ = [](Op op, void* self, void* other) {
                Callable*& c = *static_cast<Callable**>(self);
                if (op == Op::Destroy)
                    delete c;
                else if (op == Op::Copy)
                    *static_cast<Callable**>(other) = new Callable(*c);
                else
                    *static_cast<Callable**>(other) = std::exchange(c, nullptr);
            };
        }
    }

    InlineFunction(const InlineFunction& other) { copy_from(other); }
    InlineFunction(InlineFunction&& other) noexcept { move_from(other); }
    InlineFunction& operator=(const InlineFunction& other) {
        if (this != &other) {
            reset();
            copy_from(other);
        }
        return *this;
    }
    InlineFunction& operator=(InlineFunction&& other) noexcept {
        if (this != &other) {
            reset();
            move_from(other);
        }
        return *this;
    }
    ~InlineFunction() { reset(); }

    R operator()(Args... args) const {
        return call_(const_cast<unsigned char*>(storage_), std::forward<Args>(args)...);
    }
    explicit operator bool() const { return call_ != nullptr; }
    // Ends the callable it holds, if any.
    void reset() {
        if (manage_)
            manage_(Op::Destroy, storage_, nullptr);
        call_ = nullptr;
        manage_ = nullptr;
    }

  private:
    enum class Op { Destroy, Copy, Move };

    template <typename C> static constexpr bool fits() {
        return sizeof(C) <= InlineBytes && alignof(C) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<C>;
    }

    void copy_from(const InlineFunction& other) {
        if (other.manage_)
            other.manage_(Op::Copy, const_cast<unsigned char*>(other.storage_), storage_);
        else if (other.call_)
            std::memcpy(storage_, other.storage_, InlineBytes);
        call_ = other.call_;
        manage_ = other.manage_;
    }
    // Into an empty object. The two pointers are read one by one: they were just stored one by
    // one (an event is made and queued at once), and a wider load of both would wait for the
    // stores to complete.
    void move_from(InlineFunction& other) {
        if (other.manage_) {
            other.manage_(Op::Move, other.storage_, storage_);
            manage_ = other.manage_;
            call_ = other.call_;
            other.reset(); // ends the moved-from callable
        } else if (other.call_) {
            std::memcpy(storage_, other.storage_, InlineBytes);
            call_ = other.call_;
            other.call_ = nullptr;
        }
    }

    alignas(std::max_align_t) unsigned char storage_[InlineBytes];
    R (*call_)(void*, Args...) = nullptr;
    void (*manage_)(Op, void*, void*) = nullptr;
};

} // namespace sim
