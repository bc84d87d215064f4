#include "i2c_model.h"

#include <cmath>

#include "../cpu/bus.h"
#include "../cpu/machine.h"
#include "board_view.h"
#include "regs/i2c.h"
#include "regs/rcc.h"
#include "word_registers.h"

namespace sim {

using namespace regs;

namespace {

constexpr uint32_t kCr1 = I2C_CR1_OFFSET, kCr2 = I2C_CR2_OFFSET, kOar1 = I2C_OAR1_OFFSET,
                   kOar2 = I2C_OAR2_OFFSET, kTimingr = I2C_TIMINGR_OFFSET,
                   kTimeoutr = I2C_TIMEOUTR_OFFSET, kIsr = I2C_ISR_OFFSET, kIcr = I2C_ICR_OFFSET,
                   kPecr = I2C_PECR_OFFSET, kRxdr = I2C_RXDR_OFFSET, kTxdr = I2C_TXDR_OFFSET,
                   kAutocr = I2C_AUTOCR_OFFSET;

// Fields the reference manual lets software change only while PE is clear.
constexpr uint32_t kCr1Locked = I2C_CR1_ANFOFF | I2C_CR1_DNF_Msk | I2C_CR1_NOSTRETCH;

// SCL on PB6 and SDA on PB7, alternate function 4, on this board.
constexpr int kPinPort = 1;
constexpr int kSclPin = 6, kSdaPin = 7;
constexpr uint32_t kAlternateFunction = 4;

constexpr uint64_t kHsi16Hz = 16'000'000;
constexpr double kAnalogFilterSeconds = 100e-9; // per edge, while the analog filter is on
constexpr uint32_t kSyncKernelClocks = 3;       // SCL synchronisation, per edge

} // namespace

I2c::I2c(Machine& machine) : machine_(machine) {}

void I2c::attach_target(uint8_t address7, std::shared_ptr<I2cTarget> target) {
    if (target)
        targets_[address7 & 0x7Fu] = std::move(target);
    else
        targets_.erase(address7 & 0x7Fu);
}

// ---- what the controller sees of the rest of the board ----------------------------------------

bool I2c::clocked() const {
    return machine_.bus().stored(RCC_BASE + RCC_APB1ENR1_OFFSET, 4) & RCC_APB1ENR1_I2C1EN;
}

bool I2c::pins_routed() const {
    return board_pin_alternate(machine_, kPinPort, kSclPin, kAlternateFunction) &&
           board_pin_alternate(machine_, kPinPort, kSdaPin, kAlternateFunction);
}

bool I2c::pins_open_drain() const {
    return board_pin_open_drain(machine_, kPinPort, kSclPin) &&
           board_pin_open_drain(machine_, kPinPort, kSdaPin);
}

uint64_t I2c::kernel_clock_hz() const {
    uint32_t ccipr1 = machine_.bus().stored(RCC_BASE + RCC_CCIPR1_OFFSET, 4);
    switch ((ccipr1 & RCC_CCIPR1_I2C1SEL_Msk) >> RCC_CCIPR1_I2C1SEL_Pos) {
    case RCC_CCIPR1_I2C1SEL_PCLK:
        return board_pclk_hz(machine_, false);
    case RCC_CCIPR1_I2C1SEL_SYSCLK:
        return board_sysclk_hz(machine_);
    case RCC_CCIPR1_I2C1SEL_HSI16:
        return (machine_.bus().stored(RCC_BASE + RCC_CR_OFFSET, 4) & RCC_CR_HSION) ? kHsi16Hz : 0;
    default:
        return 0; // MSIK is not modelled
    }
}

double I2c::period_cycles() const {
    uint64_t clock = kernel_clock_hz();
    if (!clock)
        return 0;
    uint32_t presc = ((timingr_ & I2C_TIMINGR_PRESC_Msk) >> I2C_TIMINGR_PRESC_Pos) + 1;
    uint32_t scll = ((timingr_ & I2C_TIMINGR_SCLL_Msk) >> I2C_TIMINGR_SCLL_Pos) + 1;
    uint32_t sclh = ((timingr_ & I2C_TIMINGR_SCLH_Msk) >> I2C_TIMINGR_SCLH_Pos) + 1;
    uint32_t dnf = (cr1_ & I2C_CR1_DNF_Msk) >> I2C_CR1_DNF_Pos;
    double kernel_clocks = (double)((scll + sclh) * presc + 2 * (kSyncKernelClocks + dnf));
    double seconds = kernel_clocks / (double)clock;
    if (!(cr1_ & I2C_CR1_ANFOFF))
        seconds += 2 * kAnalogFilterSeconds;
    return seconds * (double)kCpuHz;
}

double I2c::scl_hz() const {
    double period = period_cycles();
    return period > 0 ? (double)kCpuHz / period : 0.0;
}

uint64_t I2c::cycles_for(double periods) const {
    return (uint64_t)std::llround(periods * period_cycles());
}

// ---- registers
// -----------------------------------------------------------------------------------

uint32_t I2c::status() const {
    uint32_t isr = 0;
    if (txe_)
        isr |= I2C_ISR_TXE;
    if (txis_)
        isr |= I2C_ISR_TXIS;
    if (rxne_)
        isr |= I2C_ISR_RXNE;
    if (nackf_)
        isr |= I2C_ISR_NACKF;
    if (stopf_)
        isr |= I2C_ISR_STOPF;
    if (tc_)
        isr |= I2C_ISR_TC;
    if (tcr_)
        isr |= I2C_ISR_TCR;
    if (berr_)
        isr |= I2C_ISR_BERR;
    if (arlo_)
        isr |= I2C_ISR_ARLO;
    if (busy_)
        isr |= I2C_ISR_BUSY;
    return isr;
}

uint32_t I2c::read(uint32_t offset) {
    if (!clocked())
        return 0;
    switch (offset) {
    case kCr1:
        return cr1_;
    case kCr2:
        return cr2_;
    case kOar1:
        return oar1_;
    case kOar2:
        return oar2_;
    case kTimingr:
        return timingr_;
    case kTimeoutr:
        return timeoutr_;
    case kIsr:
        return status();
    case kRxdr:
        return read_rxdr();
    case kTxdr:
        return txdr_;
    case kAutocr:
        return autocr_;
    default:
        return 0; // ICR and PECR read as zero here
    }
}

void I2c::write(uint32_t offset, uint32_t value) {
    if (!clocked())
        return;
    switch (offset) {
    case kCr1:
        write_cr1(value);
        break;
    case kCr2:
        write_cr2(value);
        break;
    case kOar1:
        oar1_ = value & 0x87FFu;
        break;
    case kOar2:
        oar2_ = value & 0x87FEu;
        break;
    case kTimingr:
        if (cr1_ & I2C_CR1_PE)
            stats_.locked_writes++;
        else
            timingr_ = value & 0xF0FFFFFFu;
        break;
    case kTimeoutr:
        timeoutr_ = value;
        break;
    case kIsr:
        if (value & I2C_ISR_TXE)
            txe_ = true; // flushes TXDR
        break;
    case kIcr:
        if (value & I2C_ICR_NACKCF)
            nackf_ = false;
        if (value & I2C_ICR_STOPCF)
            stopf_ = false;
        if (value & I2C_ICR_BERRCF)
            berr_ = false;
        if (value & I2C_ICR_ARLOCF)
            arlo_ = false;
        break;
    case kTxdr:
        write_txdr(value);
        break;
    case kAutocr:
        autocr_ = value;
        break;
    case kPecr:
    case kRxdr:
    default:
        break;
    }
}

void I2c::write_cr1(uint32_t value) {
    bool was_on = cr1_ & I2C_CR1_PE;
    if (was_on && (value & I2C_CR1_PE) && ((value ^ cr1_) & kCr1Locked)) {
        stats_.locked_writes++;
        value = (value & ~kCr1Locked) | (cr1_ & kCr1Locked);
    }
    cr1_ = value;
    if (was_on && !(value & I2C_CR1_PE))
        software_reset();
}

void I2c::write_cr2(uint32_t value) {
    cr2_ = value;
    if (!(cr1_ & I2C_CR1_PE)) {
        cr2_ &= ~(I2C_CR2_START | I2C_CR2_STOP);
        return;
    }
    if (value & I2C_CR2_START) {
        if (phase_ == Phase::Idle && !busy_) {
            begin_start();
        } else if (phase_ == Phase::Hold && tc_) {
            tc_ = false; // a repeated start
            begin_start();
        } else {
            cr2_ &= ~I2C_CR2_START; // the bus is not ours to start on: nothing happens
        }
    } else if (value & I2C_CR2_STOP) {
        if (phase_ == Phase::Hold && tc_) {
            tc_ = false;
            begin_stop();
        }
    } else if (phase_ == Phase::Hold && tcr_) {
        // Reload: the new count goes on in the same direction, without a start.
        tcr_ = false;
        nbytes_ = (value & I2C_CR2_NBYTES_Msk) >> I2C_CR2_NBYTES_Pos;
        record_chunk(false);
        started_ = 0;
        phase_ = Phase::Data;
        if (nbytes_ == 0)
            count_done();
        else
            next_byte();
    }
}

void I2c::write_txdr(uint32_t value) {
    if (!txe_)
        return; // TXDR only takes a byte while it is empty
    txdr_ = (uint8_t)value;
    txe_ = false;
    txis_ = false;
    if (phase_ == Phase::Data && !reading_ && !shifting_ && started_ < nbytes_)
        next_byte();
}

uint32_t I2c::read_rxdr() {
    uint8_t value = rxdr_;
    rxne_ = false;
    if (held_byte_) {
        held_byte_ = false;
        deliver(held_value_);
    }
    return value;
}

// Clearing PE: the state machine starts over and both lines are let go. A device in the middle
// of a transfer sees the lines go high as the end of it.
void I2c::software_reset() {
    if (phase_ != Phase::Idle || busy_) {
        stats_.resets++;
        if (addressed_)
            addressed_->i2c_stop();
    }
    generation_++;
    if (event_)
        machine_.cancel(event_);
    event_ = 0;
    stalled_ = nullptr;
    addressed_ = nullptr;
    phase_ = Phase::Idle;
    shifting_ = held_byte_ = false;
    txe_ = true;
    txis_ = rxne_ = nackf_ = stopf_ = tc_ = tcr_ = berr_ = arlo_ = busy_ = false;
    cr2_ &= ~(I2C_CR2_START | I2C_CR2_STOP | I2C_CR2_NACK);
}

// ---- the bus
// ---------------------------------------------------------------------------------------

void I2c::hold_scl(bool held) {
    scl_held_ = held;
    if (!held && stalled_) {
        std::function<void()> then = std::move(stalled_);
        stalled_ = nullptr;
        after(1, std::move(then)); // the clock picks up where it stopped
    }
}

void I2c::after(double periods, std::function<void()> then) {
    if (period_cycles() <= 0)
        return; // no kernel clock: the controller never gets anywhere
    uint32_t generation = generation_;
    event_ = machine_.schedule(cycles_for(periods), [this, generation, then = std::move(then)] {
        if (generation != generation_)
            return;
        event_ = 0;
        if (scl_held_) {
            stalled_ = then;
            return;
        }
        then();
    });
}

void I2c::begin_start() {
    stats_.starts++;
    if (!pins_routed())
        stats_.unrouted_transfers++;
    else if (!pins_open_drain())
        stats_.push_pull_transfers++;
    busy_ = true;
    phase_ = Phase::Start;
    reading_ = cr2_ & I2C_CR2_RD_WRN;
    nbytes_ = (cr2_ & I2C_CR2_NBYTES_Msk) >> I2C_CR2_NBYTES_Pos;
    started_ = 0;
    tc_ = tcr_ = false;
    record_chunk(true);
    // A 10-bit address takes two bytes; a 10-bit read without the header-only form first sends
    // both in the write direction, then a repeated start and the header again.
    double address_bytes = 1;
    if (cr2_ & I2C_CR2_ADD10) {
        if (!reading_)
            address_bytes = 2;
        else if (!(cr2_ & I2C_CR2_HEAD10R))
            address_bytes = 3 + 1.0 / 9;
    }
    after(1 + 9 * address_bytes, [this] { address_done(); });
}

void I2c::record_chunk(bool start) {
    chunks_.push_back(I2cChunk{
        nbytes_, start, reading_, (cr2_ & I2C_CR2_RELOAD) != 0, (cr2_ & I2C_CR2_AUTOEND) != 0});
}

void I2c::address_done() {
    cr2_ &= ~I2C_CR2_START;
    if (lose_arbitration_) {
        // The other controller goes on with its own transfer and ends it; this one is out.
        lose_arbitration_ = false;
        stats_.arbitration_losses++;
        arlo_ = true;
        phase_ = Phase::Lost;
        after(2 * 9 + 1, [this] {
            busy_ = false;
            phase_ = Phase::Idle;
        });
        return;
    }
    I2cTarget* target = nullptr;
    if (pins_routed() && !(cr2_ & I2C_CR2_ADD10)) {
        auto it = targets_.find((uint8_t)((cr2_ >> 1) & 0x7Fu));
        if (it != targets_.end())
            target = it->second.get();
    }
    addressed_ = target;
    if (!target || !target->i2c_address(reading_)) {
        stats_.address_nacks++;
        nackf_ = true;
        begin_stop();
        return;
    }
    phase_ = Phase::Data;
    if (nbytes_ == 0)
        count_done();
    else
        next_byte();
}

void I2c::next_byte() {
    if (reading_) {
        shifting_ = true;
        after(9, [this] { byte_received(); });
        return;
    }
    if (txe_) {
        txis_ = true; // SCL stays low until TXDR is written
        return;
    }
    shift_ = txdr_;
    txe_ = true;
    started_++;
    txis_ = started_ < nbytes_; // TXDR may take the next byte while this one goes out
    shifting_ = true;
    after(9, [this] { byte_sent(); });
}

void I2c::byte_sent() {
    shifting_ = false;
    stats_.bytes_written++;
    if (!addressed_->i2c_write(shift_)) {
        stats_.data_nacks++;
        nackf_ = true;
        txis_ = false;
        begin_stop();
        return;
    }
    if (started_ == nbytes_)
        count_done();
    else
        next_byte();
}

void I2c::byte_received() {
    shifting_ = false;
    uint8_t byte = addressed_->i2c_read();
    stats_.bytes_read++;
    if (rxne_) {
        held_byte_ = true; // SCL stays low until RXDR is read
        held_value_ = byte;
        return;
    }
    deliver(byte);
}

void I2c::deliver(uint8_t byte) {
    rxdr_ = byte;
    rxne_ = true;
    started_++;
    if (started_ == nbytes_)
        count_done();
    else
        next_byte();
}

void I2c::count_done() {
    if (cr2_ & I2C_CR2_RELOAD) {
        tcr_ = true;
        phase_ = Phase::Hold;
    } else if (cr2_ & I2C_CR2_AUTOEND) {
        begin_stop();
    } else {
        tc_ = true;
        phase_ = Phase::Hold;
    }
}

void I2c::begin_stop() {
    phase_ = Phase::Stop;
    txis_ = false;
    after(1, [this] { stop_done(); });
}

void I2c::stop_done() {
    stats_.stops++;
    stopf_ = true;
    busy_ = false;
    phase_ = Phase::Idle;
    cr2_ &= ~I2C_CR2_STOP;
    if (addressed_)
        addressed_->i2c_stop();
    addressed_ = nullptr;
}

std::shared_ptr<I2c> attach_i2c1(Machine& machine) {
    auto model = std::make_shared<I2c>(machine);
    attach_word_registers(machine, I2C1_BASE, I2C_SPAN, model);
    return model;
}

} // namespace sim
