// The RTC's calendar: a clock that starts at a fixed date (deterministic runs) and moves with
// virtual time. Only reading is modelled; the firmware never sets the time.
#include "rtc_model.h"

#include "cpu.h"

#include <ctime>

#include "../cpu/bus.h"
#include "../cpu/machine.h"

namespace sim {

namespace {
constexpr uintptr_t kRtc = 0x46007800;
constexpr uint32_t kTr = 0x00, kDr = 0x04, kIcsr = 0x0C;
constexpr uint32_t kIcsrRsf = 1u << 5;

uint32_t bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}
} // namespace

void attach_rtc(Machine& machine, int64_t start_epoch_s) {
    Bus& bus = machine.bus();
    bus.attach(
        kRtc,
        0x400,
        BusDevice{
            [&bus, &machine, start_epoch_s](uint32_t offset, uint32_t width) -> uint32_t {
                std::time_t now =
                    (std::time_t)(start_epoch_s + (int64_t)(machine.cycles() / kCpuHz));
                machine.cpu().poll_changes_at((machine.cycles() / kCpuHz + 1) * kCpuHz);
                std::tm t;
                gmtime_r(&now, &t);
                switch (offset) {
                case kTr:
                    return bcd(t.tm_hour) << 16 | bcd(t.tm_min) << 8 | bcd(t.tm_sec);
                case kDr: {
                    uint32_t weekday = t.tm_wday == 0 ? 7u : (uint32_t)t.tm_wday;
                    return bcd(t.tm_year % 100) << 16 | weekday << 13 | bcd(t.tm_mon + 1) << 8 |
                           bcd(t.tm_mday);
                }
                case kIcsr:
                    return bus.stored(kRtc + offset, width) | kIcsrRsf;
                default:
                    return bus.stored(kRtc + offset, width);
                }
            },
            [&bus](uint32_t offset, uint32_t width, uint32_t value) {
                bus.store(kRtc + offset, width, value);
            }});
}

} // namespace sim
