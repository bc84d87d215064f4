#pragma once
// TIM5 and TIM8 of the simulated STM32U5 as the front matrix uses them.
//
// Counting up at 160 MHz / (PSC + 1) from 0 to ARR: compare channel 1 sets CC1IF at CCR1 (the
// interrupt with CC1IE), the update at the wrap sets UIF, asks the DMA on the timer's update
// request line with UDE, and drives the trigger output (CR2.MMS update) into the slave timer. A
// slave in trigger mode (SMCR.SMS 6) with one-pulse mode, whose trigger selection (SMCR.TS, bits
// 6:4 with 21:20 as TS[4:3]) is the internal trigger the master is wired to, starts on each
// trigger and gives one
// burst of RCR + 1 output pulses of (ARR + 1) counts on channel 4's complementary output when
// that output and the main output are enabled; the model counts bursts and their length rather
// than every pulse. CNT reads the running count. Not modelled: other modes, prescaler preload,
// input capture, break.

#include <cstdint>
#include <functional>
#include <memory>

namespace sim {

class Machine;
class Gpdma;

struct TimerWiring {
    uintptr_t base;
    bool apb2;
    uint32_t enable_bit;
    uint32_t irqn;       // compare/update interrupt line
    uint32_t update_dma; // DMA request line of the update event (0: none)
};

class Timer {
  public:
    Timer(Machine& machine, TimerWiring wiring, std::shared_ptr<Gpdma> dma);
    ~Timer();

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

    // The timer this one's trigger output feeds, on the slave's trigger selection `selection`
    // (the TS value of that internal trigger input).
    void set_slave(std::shared_ptr<Timer> slave, uint32_t selection) {
        slave_ = std::move(slave);
        slave_selection_ = selection;
    }
    // A trigger reaching the input whose TS value is `selection`.
    void trigger_in(uint32_t selection);

    uint32_t count() const;
    uint64_t updates() const { return updates_; }
    uint64_t bursts() const { return bursts_; }
    uint32_t last_burst_pulses() const { return last_burst_pulses_; }
    uint64_t last_burst_cycles() const { return last_burst_cycles_; }
    uint64_t period_cycles() const;
    bool running() const;

  private:
    bool clocked() const;
    uint64_t count_cycles() const { return (uint64_t)psc_ + 1; }
    void reschedule();
    void on_compare();
    void on_update();

    Machine& machine_;
    TimerWiring wiring_;
    std::shared_ptr<Gpdma> dma_;
    std::shared_ptr<Timer> slave_;
    uint32_t slave_selection_ = 0;
    uint32_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, sr_ = 0, ccmr1_ = 0, ccmr2_ = 0, ccer_ = 0,
             psc_ = 0, arr_ = 0xFFFF, rcr_ = 0, ccr_[4] = {}, bdtr_ = 0;
    uint64_t start_cycle_ = 0; // cycle at which the count was 0
    uint64_t compare_event_ = 0, update_event_ = 0;
    uint64_t updates_ = 0, bursts_ = 0, last_burst_cycles_ = 0;
    uint32_t last_burst_pulses_ = 0;
};

} // namespace sim
