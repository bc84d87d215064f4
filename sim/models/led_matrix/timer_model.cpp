#include "timer_model.h"

#include "../../cpu/bus.h"
#include "../../cpu/machine.h"
#include "../gpdma/gpdma_model.h"
#include "../regs/rcc.h"
#include "../regs/tim.h"

namespace sim {

using namespace regs;

namespace {
constexpr uint32_t kCr1 = TIM_CR1_OFFSET, kCr2 = TIM_CR2_OFFSET, kSmcr = TIM_SMCR_OFFSET,
                   kDier = TIM_DIER_OFFSET, kSr = TIM_SR_OFFSET, kEgr = TIM_EGR_OFFSET,
                   kCcmr1 = TIM_CCMR1_OFFSET, kCcmr2 = TIM_CCMR2_OFFSET, kCcer = TIM_CCER_OFFSET,
                   kCnt = TIM_CNT_OFFSET, kPsc = TIM_PSC_OFFSET, kArr = TIM_ARR_OFFSET,
                   kRcr = TIM_RCR_OFFSET, kCcr1 = TIM_CCR1_OFFSET, kBdtr = TIM_BDTR_OFFSET;
uint32_t trigger_selection(uint32_t smcr) {
    uint32_t ts = (smcr & TIM_SMCR_TS_Msk) >> TIM_SMCR_TS_Pos;
    return (ts & 0x7u) | ((ts >> 16) << 3);
}
} // namespace

Timer::Timer(Machine& machine, TimerWiring wiring, std::shared_ptr<Gpdma> dma)
    : machine_(machine), wiring_(wiring), dma_(std::move(dma)) {}

Timer::~Timer() {
    machine_.cancel(compare_event_);
    machine_.cancel(update_event_);
}

bool Timer::clocked() const {
    uintptr_t enr = RCC_BASE + (wiring_.apb2 ? RCC_APB2ENR_OFFSET : RCC_APB1ENR1_OFFSET);
    return machine_.bus().stored(enr, 4) & wiring_.enable_bit;
}

bool Timer::running() const {
    return (cr1_ & TIM_CR1_CEN) && !(cr1_ & TIM_CR1_OPM);
}

uint64_t Timer::period_cycles() const {
    return ((uint64_t)arr_ + 1) * count_cycles();
}

uint32_t Timer::count() const {
    if (!running())
        return 0;
    return (uint32_t)(((machine_.cycles() - start_cycle_) % period_cycles()) / count_cycles());
}

uint32_t Timer::read(uint32_t offset) {
    if (!clocked())
        return 0;
    switch (offset) {
    case kCr1:
        return cr1_;
    case kCr2:
        return cr2_;
    case kSmcr:
        return smcr_;
    case kDier:
        return dier_;
    case kSr:
        return sr_;
    case kCcmr1:
        return ccmr1_;
    case kCcmr2:
        return ccmr2_;
    case kCcer:
        return ccer_;
    case kCnt:
        return count();
    case kPsc:
        return psc_;
    case kArr:
        return arr_;
    case kRcr:
        return rcr_;
    case kBdtr:
        return bdtr_;
    default:
        if (offset >= kCcr1 && offset < kCcr1 + 16)
            return ccr_[(offset - kCcr1) / 4];
        return 0;
    }
}

void Timer::write(uint32_t offset, uint32_t value) {
    if (!clocked())
        return;
    switch (offset) {
    case kCr1: {
        bool was = running();
        cr1_ = value;
        if (running() && !was) {
            start_cycle_ = machine_.cycles();
            reschedule();
        } else if (!running() && was) {
            machine_.cancel(compare_event_);
            machine_.cancel(update_event_);
        }
        break;
    }
    case kCr2:
        cr2_ = value;
        break;
    case kSmcr:
        smcr_ = value;
        break;
    case kDier:
        dier_ = value;
        break;
    case kSr:
        sr_ &= value;
        break; // rc_w0: writing 0 clears
    case kEgr:
        if (value & TIM_EGR_UG)
            start_cycle_ = machine_.cycles();
        if (running())
            reschedule();
        break;
    case kCcmr1:
        ccmr1_ = value;
        break;
    case kCcmr2:
        ccmr2_ = value;
        break;
    case kCcer:
        ccer_ = value;
        break;
    case kPsc:
        psc_ = value & TIM_PSC_PSC_Msk;
        break;
    case kArr:
        arr_ = value;
        break;
    case kRcr:
        rcr_ = value & TIM_RCR_REP_Msk;
        break;
    case kBdtr:
        bdtr_ = value;
        break;
    default:
        if (offset >= kCcr1 && offset < kCcr1 + 16)
            ccr_[(offset - kCcr1) / 4] = value;
        break;
    }
}

void Timer::reschedule() {
    machine_.cancel(compare_event_);
    machine_.cancel(update_event_);
    uint64_t now = machine_.cycles();
    uint64_t period = period_cycles();
    uint64_t phase = (now - start_cycle_) % period;
    uint64_t compare_at = (uint64_t)ccr_[0] * count_cycles();
    uint64_t to_compare = compare_at > phase ? compare_at - phase : period - phase + compare_at;
    if (compare_at < period)
        compare_event_ = machine_.schedule(to_compare, [this] { on_compare(); });
    update_event_ = machine_.schedule(period - phase, [this] { on_update(); });
}

void Timer::on_compare() {
    sr_ |= TIM_SR_CC1IF;
    if (dier_ & TIM_DIER_CC1IE)
        machine_.irq_set_pending(wiring_.irqn);
    compare_event_ = machine_.schedule(period_cycles(), [this] { on_compare(); });
}

void Timer::on_update() {
    updates_++;
    sr_ |= TIM_SR_UIF;
    if (dier_ & TIM_DIER_UIE)
        machine_.irq_set_pending(wiring_.irqn);
    if ((dier_ & TIM_DIER_UDE) && dma_ && wiring_.update_dma)
        dma_->request(wiring_.update_dma);
    if ((cr2_ & TIM_CR2_MMS_Msk) == TIM_CR2_MMS_UPDATE && slave_)
        slave_->trigger_in(slave_selection_);
    update_event_ = machine_.schedule(period_cycles(), [this] { on_update(); });
}

void Timer::trigger_in(uint32_t selection) {
    if (!clocked() || (smcr_ & TIM_SMCR_SMS_Msk) != TIM_SMCR_SMS_TRIGGER || !(cr1_ & TIM_CR1_OPM))
        return;
    if (trigger_selection(smcr_) != selection)
        return;
    if (!(ccer_ & TIM_CCER_CC4NE) || !(bdtr_ & TIM_BDTR_MOE))
        return;
    bursts_++;
    last_burst_pulses_ = rcr_ + 1;
    last_burst_cycles_ = (uint64_t)last_burst_pulses_ * period_cycles();
}

} // namespace sim
