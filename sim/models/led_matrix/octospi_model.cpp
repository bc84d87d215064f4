#include "octospi_model.h"

#include "../../cpu/bus.h"
#include "../../cpu/machine.h"
#include "../board_view.h"
#include "../gpdma/gpdma_model.h"
#include "../regs/gpdma.h"
#include "../regs/octospi.h"
#include "../regs/rcc.h"

namespace sim {

using namespace regs;

namespace {
constexpr uint32_t kCr = OCTOSPI_CR_OFFSET, kDcr1 = OCTOSPI_DCR1_OFFSET,
                   kDcr2 = OCTOSPI_DCR2_OFFSET, kSr = OCTOSPI_SR_OFFSET, kFcr = OCTOSPI_FCR_OFFSET,
                   kDlr = OCTOSPI_DLR_OFFSET, kDr = OCTOSPI_DR_OFFSET, kCcr = OCTOSPI_CCR_OFFSET,
                   kTcr = OCTOSPI_TCR_OFFSET;
constexpr uint32_t kCyclesPerByte = 4; // two lines: a byte is four bit pairs
} // namespace

Octospi::Octospi(Machine& machine, std::shared_ptr<Gpdma> dma)
    : machine_(machine), dma_(std::move(dma)) {}

bool Octospi::clocked() const {
    return machine_.bus().stored(RCC_BASE + RCC_AHB2ENR2_OFFSET, 4) & RCC_AHB2ENR2_OCTOSPI1EN;
}

bool Octospi::usable() const {
    return (cr_ & OCTOSPI_CR_EN) &&
           (cr_ & OCTOSPI_CR_FMODE_Msk) == OCTOSPI_CR_FMODE_INDIRECT_WRITE &&
           (ccr_ & (OCTOSPI_CCR_IMODE_Msk | OCTOSPI_CCR_ADMODE_Msk | OCTOSPI_CCR_ABMODE_Msk)) ==
               0 &&
           (ccr_ & OCTOSPI_CCR_DMODE_Msk) == OCTOSPI_CCR_DMODE_TWO_LINES &&
           (tcr_ & OCTOSPI_TCR_DCYC_Msk) == 0;
}

uint64_t Octospi::byte_cycles() const {
    // The kernel clock is the 160 MHz system clock on this board.
    return kCyclesPerByte * ((dcr2_ & OCTOSPI_DCR2_PRESCALER_Msk) + 1);
}

uint64_t Octospi::dclk_hz() const {
    return board_sysclk_hz(machine_) / ((dcr2_ & OCTOSPI_DCR2_PRESCALER_Msk) + 1);
}

uint32_t Octospi::read(uint32_t offset) {
    if (!clocked())
        return 0;
    switch (offset) {
    case kCr:
        return cr_;
    case kDcr1:
        return dcr1_;
    case kDcr2:
        return dcr2_;
    case kDlr:
        return dlr_;
    case kCcr:
        return ccr_;
    case kTcr:
        return tcr_;
    case kSr: {
        uint32_t sr = sr_flags_;
        if (!fifo_.empty() || shifting_)
            sr |= OCTOSPI_SR_BUSY;
        if (fifo_.size() < OCTOSPI_FIFO_BYTES)
            sr |= OCTOSPI_SR_FTF;
        return sr;
    }
    default:
        return 0;
    }
}

void Octospi::write(uint32_t offset, uint32_t width, uint32_t value) {
    if (!clocked())
        return;
    switch (offset) {
    case kCr:
        cr_ = value;
        if (cr_ & OCTOSPI_CR_ABORT) {
            fifo_.clear();
            if (shifting_)
                machine_.cancel(event_);
            shifting_ = false;
            cr_ &= ~OCTOSPI_CR_ABORT;
        }
        fill_from_dma();
        break;
    case kDcr1:
        dcr1_ = value;
        break;
    case kDcr2:
        dcr2_ = value;
        break;
    case kDlr:
        dlr_ = value;
        break;
    case kCcr:
        ccr_ = value;
        break;
    case kTcr:
        tcr_ = value;
        break;
    case kFcr:
        sr_flags_ &= ~(value & OCTOSPI_FCR_ALL);
        break;
    case kDr:
        for (uint32_t i = 0; i < width; i++) {
            if (!usable() || fifo_.size() >= OCTOSPI_FIFO_BYTES) {
                refused_++;
                continue;
            }
            fifo_.push_back((uint8_t)(value >> (8 * i)));
        }
        start_next();
        break;
    default:
        break;
    }
}

void Octospi::fill_from_dma() {
    // The DMA's write of DR comes back through write(); the outer call does the asking.
    if (filling_)
        return;
    filling_ = true;
    while ((cr_ & OCTOSPI_CR_DMAEN) && usable() && fifo_.size() < OCTOSPI_FIFO_BYTES && dma_ &&
           dma_->request(GPDMA_REQUEST_OCTOSPI1)) {
    }
    filling_ = false;
}

void Octospi::start_next() {
    if (!shifting_ && !fifo_.empty() && usable()) {
        shifting_ = true;
        event_ = machine_.schedule(byte_cycles(), [this] {
            uint8_t byte = fifo_.front();
            fifo_.pop_front();
            shifting_ = false;
            bytes_++;
            if (listener_.byte)
                listener_.byte(byte);
            start_next();
            if (!shifting_ && fifo_.empty() && listener_.idle)
                listener_.idle();
        });
    }
    fill_from_dma();
}

} // namespace sim
