// The Cortex-M33's own peripherals as the firmware sees them through registers: NVIC, system
// control block, SysTick, the DWT cycle counter and debug control.
#include "cpu.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uintptr_t kSysTick = 0xE000E010, kNvic = 0xE000E100, kScb = 0xE000ED00;
constexpr uintptr_t kDcb = 0xE000EDF0, kDwt = 0xE0001000, kStir = 0xE000EF00;
constexpr uint32_t kIrqCount = kExceptionCount - 16;
} // namespace

void Cpu::systick_reschedule() {
    if (systick_event_)
        cancel(systick_event_);
    systick_event_ = 0;
    if (!(systick_ctrl_ & 1u))
        return;
    uint64_t period = (uint64_t)systick_load_ + 1;
    uint64_t elapsed = cycles_ - systick_origin_;
    uint64_t next = systick_origin_ + (elapsed / period + 1) * period;
    // SysTick keeps time for the kernel; on its own it gives a waiting CPU nothing to do.
    systick_event_ = schedule_at(
        next,
        [this] {
            systick_event_ = 0;
            systick_ctrl_ |= 1u << 16; // COUNTFLAG
            if (systick_ctrl_ & 2u)
                set_pending(15);
            systick_reschedule();
        },
        true);
}

// The ticks an idle kernel would take one by one, each only counting, pass in one step; the CPU
// is left where the last of them would have left it, with the next tick still to come.
uint64_t Cpu::skip_idle_ticks(uint64_t max_ticks, bool need_event) {
    charge_work();
    if (max_ticks == 0 || !systick_event_ || (systick_ctrl_ & 3u) != 3u || primask_ || basepri_ ||
        !active_.empty() || interrupt_pending() || in_events_)
        return 0;
    const uint64_t other_event = events_.next_foreground_cycle();
    if (need_event && other_event == UINT64_MAX)
        return 0;
    const uint64_t horizon = std::min(deadline_, other_event);
    const uint64_t first = events_.cycle_of(systick_event_);
    const uint64_t period = (uint64_t)systick_load_ + 1;
    if (first >= horizon)
        return 0;
    uint64_t ticks = std::min((horizon - first - 1) / period + 1, max_ticks);
    const uint64_t until = std::max(cycles_, first + (ticks - 1) * period);
    idle_cycles_ += until - cycles_;
    cycles_ = until;
    systick_ctrl_ |= 1u << 16; // COUNTFLAG
    systick_reschedule();
    return ticks;
}

bool Cpu::core_read(uintptr_t a, uint32_t width, uint32_t& v) {
    if (a >= kNvic && a < kNvic + 0x400) {
        uint32_t off = (uint32_t)(a - kNvic);
        uint32_t group = off / 0x80, word = (off % 0x80) / 4;
        if (off >= 0x300 && off < 0x300 + kIrqCount) { // IPR bytes
            v = 0;
            for (uint32_t i = 0; i < width; i++)
                v |= (uint32_t)priority_[16 + off - 0x300 + i] << (8 * i);
            return true;
        }
        v = 0;
        for (uint32_t bit = 0; bit < 32; bit++) {
            uint32_t irq = word * 32 + bit;
            if (irq >= kIrqCount)
                break;
            bool set = false;
            if (group == 0 || group == 1)
                set = enabled_[16 + irq];
            if (group == 2 || group == 3)
                set = pending_[16 + irq];
            if (group == 4)
                set = is_active(16 + irq);
            if (set)
                v |= 1u << bit;
        }
        return true;
    }
    if (a >= kScb && a < kScb + 0x90) {
        uint32_t off = (uint32_t)(a - kScb);
        if (off >= 0x18 && off < 0x24) {
            v = 0;
            for (uint32_t i = 0; i < width; i++)
                v |= (uint32_t)priority_[4 + off - 0x18 + i] << (8 * i);
            return true;
        }
        switch (off) {
        case 0x00:
            v = 0x410FD214;
            return true; // Cortex-M33 r0p4
        case 0x04:
            v = ipsr() | (pending_[14] ? 1u << 28 : 0) | (pending_[15] ? 1u << 26 : 0);
            return true;
        case 0x08:
            v = vtor_;
            return true;
        case 0x0C:
            v = 0xFA050000u | aircr_;
            return true;
        case 0x10:
            v = scr_;
            return true;
        case 0x14:
            v = ccr_;
            return true;
        case 0x24:
            v = shcsr_;
            return true;
        case 0x28:
            v = cfsr_;
            return true;
        case 0x2C:
            v = hfsr_;
            return true;
        case 0x30:
            v = dfsr_;
            return true;
        case 0x34:
            v = mmfar_;
            return true;
        case 0x38:
            v = bfar_;
            return true;
        case 0x88:
            v = cpacr_;
            return true;
        default:
            return false;
        }
    }
    if (a >= kSysTick && a < kSysTick + 0x10) {
        uint64_t period = (uint64_t)systick_load_ + 1;
        switch (a - kSysTick) {
        case 0x0:
            v = systick_ctrl_;
            systick_ctrl_ &= ~(1u << 16); // COUNTFLAG clears on read
            return true;
        case 0x4:
            v = systick_load_;
            return true;
        case 0x8:
            v = (systick_ctrl_ & 1u)
                    ? (uint32_t)(systick_load_ - (cycles_ - systick_origin_) % period)
                    : 0;
            return true;
        default:
            v = 0;
            return true;
        }
    }
    if (a == kDcb) {
        v = options_.debugger_attached ? 1u : 0u; // C_DEBUGEN
        return true;
    }
    if (a == kDcb + 0xC) {
        v = demcr_;
        return true;
    }
    if (a == kDwt) {
        v = dwt_ctrl_;
        return true;
    }
    if (a == kDwt + 4) {
        v = (dwt_ctrl_ & 1u) ? (uint32_t)(cycles_ - cyccnt_base_) : cyccnt_frozen_;
        return true;
    }
    return false;
}

bool Cpu::core_write(uintptr_t a, uint32_t width, uint32_t v) {
    if (a >= kNvic && a < kNvic + 0x400) {
        uint32_t off = (uint32_t)(a - kNvic);
        if (off >= 0x300 && off < 0x300 + kIrqCount) {
            for (uint32_t i = 0; i < width; i++)
                set_priority_byte(16 + off - 0x300 + i, (uint8_t)(v >> (8 * i)));
            return true;
        }
        uint32_t group = off / 0x80, word = (off % 0x80) / 4;
        for (uint32_t bit = 0; bit < 32; bit++) {
            uint32_t irq = word * 32 + bit;
            if (irq >= kIrqCount || !(v & (1u << bit)))
                continue;
            if (group == 0)
                enabled_[16 + irq] = true;
            if (group == 1)
                enabled_[16 + irq] = false;
            if (group == 2)
                set_pending(16 + irq);
            if (group == 3)
                clear_pending(16 + irq);
        }
        return true;
    }
    if (a == kStir) {
        if ((v & 0x1FF) < kIrqCount)
            set_pending(16 + (v & 0x1FF));
        return true;
    }
    if (a >= kScb && a < kScb + 0x90) {
        uint32_t off = (uint32_t)(a - kScb);
        if (off >= 0x18 && off < 0x24) {
            for (uint32_t i = 0; i < width; i++)
                set_priority_byte(4 + off - 0x18 + i, (uint8_t)(v >> (8 * i)));
            return true;
        }
        switch (off) {
        case 0x04:
            if (v & (1u << 31))
                set_pending(2);
            if (v & (1u << 28))
                set_pending(14);
            if (v & (1u << 27))
                clear_pending(14);
            if (v & (1u << 26))
                set_pending(15);
            if (v & (1u << 25))
                clear_pending(15);
            return true;
        case 0x08:
            vtor_ = v & ~0x7Fu;
            return true;
        case 0x0C:
            if ((v >> 16) != 0x05FA)
                return true; // writes without the key are ignored
            aircr_ = v & 0x0000E700u;
            if (v & (1u << 2))
                request_reset();
            return true;
        case 0x10:
            scr_ = v;
            return true;
        case 0x14:
            ccr_ = v;
            return true;
        case 0x24:
            shcsr_ = v;
            enabled_[4] = v & (1u << 16);
            enabled_[5] = v & (1u << 17);
            enabled_[6] = v & (1u << 18);
            return true;
        case 0x28:
            cfsr_ &= ~v;
            return true; // write one to clear
        case 0x2C:
            hfsr_ &= ~v;
            return true;
        case 0x30:
            dfsr_ &= ~v;
            return true;
        case 0x34:
            mmfar_ = v;
            return true;
        case 0x38:
            bfar_ = v;
            return true;
        case 0x88:
            cpacr_ = v;
            return true;
        default:
            return false;
        }
    }
    if (a >= kSysTick && a < kSysTick + 0x10) {
        switch (a - kSysTick) {
        case 0x0: {
            bool was_on = systick_ctrl_ & 1u;
            systick_ctrl_ = (systick_ctrl_ & (1u << 16)) | (v & 7u);
            if (!was_on && (v & 1u))
                systick_origin_ = cycles_;
            systick_reschedule();
            return true;
        }
        case 0x4:
            systick_load_ = v & 0xFFFFFFu;
            return true;
        case 0x8:
            systick_origin_ = cycles_;
            systick_ctrl_ &= ~(1u << 16);
            systick_reschedule();
            return true;
        default:
            return true;
        }
    }
    if (a == kDcb + 0xC) {
        demcr_ = v;
        return true;
    }
    if (a >= kDcb && a < kDcb + 0x10)
        return true;
    if (a == kDwt) {
        bool was_on = dwt_ctrl_ & 1u;
        if (was_on && !(v & 1u))
            cyccnt_frozen_ = (uint32_t)(cycles_ - cyccnt_base_);
        if (!was_on && (v & 1u))
            cyccnt_base_ = cycles_ - cyccnt_frozen_;
        dwt_ctrl_ = v;
        return true;
    }
    if (a == kDwt + 4) {
        if (dwt_ctrl_ & 1u)
            cyccnt_base_ = cycles_ - v;
        else
            cyccnt_frozen_ = v;
        return true;
    }
    return false;
}

} // namespace sim
