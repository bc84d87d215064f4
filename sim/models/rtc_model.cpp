// The RTC's calendar: a clock that starts at a fixed date (deterministic runs) and moves with
// virtual time. Only reading is modelled; the firmware never sets the time.
#include "rtc_model.h"

#include "cpu.h"

#include <ctime>

#include "../cpu/bus.h"
#include "../cpu/machine.h"
#include "regs/rtc.h"

namespace sim {

using namespace regs;

namespace {
constexpr uintptr_t kRtc = RTC_BASE;
constexpr uint32_t kTr = RTC_TR_OFFSET, kDr = RTC_DR_OFFSET, kIcsr = RTC_ICSR_OFFSET;
constexpr uint32_t kIcsrRsf = RTC_ICSR_RSF;

uint32_t bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}
} // namespace

void attach_rtc(Machine& machine, int64_t start_epoch_s) {
    Bus& bus = machine.bus();
    bus.attach(
        kRtc,
        RTC_SPAN,
        BusDevice{
            [&bus, &machine, start_epoch_s](uint32_t offset, uint32_t width) -> uint32_t {
                std::time_t now =
                    (std::time_t)(start_epoch_s + (int64_t)(machine.cycles() / kCpuHz));
                machine.cpu().poll_changes_at((machine.cycles() / kCpuHz + 1) * kCpuHz);
                std::tm t;
                gmtime_r(&now, &t);
                switch (offset) {
                case kTr:
                    return bcd(t.tm_hour) << RTC_TR_HU_Pos | bcd(t.tm_min) << RTC_TR_MNU_Pos |
                           bcd(t.tm_sec) << RTC_TR_SU_Pos;
                case kDr: {
                    uint32_t weekday = t.tm_wday == 0 ? 7u : (uint32_t)t.tm_wday;
                    return bcd(t.tm_year % 100) << RTC_DR_YU_Pos | weekday << RTC_DR_WDU_Pos |
                           bcd(t.tm_mon + 1) << RTC_DR_MU_Pos | bcd(t.tm_mday) << RTC_DR_DU_Pos;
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
