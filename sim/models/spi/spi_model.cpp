#include "spi_model.h"

#include "../../cpu/bus.h"
#include "../../cpu/cpu.h"
#include "../../cpu/machine.h"
#include "../board_view.h"
#include "../regs/rcc.h"
#include "../regs/spi.h"
#include "../word_registers.h"

namespace sim {

using namespace regs;

namespace {
constexpr uint32_t kCr1 = SPI_CR1_OFFSET, kCr2 = SPI_CR2_OFFSET, kCfg1 = SPI_CFG1_OFFSET,
                   kCfg2 = SPI_CFG2_OFFSET, kIer = SPI_IER_OFFSET, kSr = SPI_SR_OFFSET,
                   kIfcr = SPI_IFCR_OFFSET, kTxdr = SPI_TXDR_OFFSET, kCrcpoly = SPI_CRCPOLY_OFFSET;
} // namespace

Spi::Spi(Machine& machine, SpiBoardWiring wiring) : machine_(machine), wiring_(wiring) {}

bool Spi::clocked() const {
    uintptr_t enr = RCC_BASE + (wiring_.apb2 ? RCC_APB2ENR_OFFSET : RCC_APB1ENR1_OFFSET);
    return machine_.bus().stored(enr, 4) & wiring_.enable_bit;
}

uint64_t Spi::kernel_clock_hz() const {
    return board_spi_kernel_hz(machine_, wiring_.index, wiring_.apb2);
}

bool Spi::running() const {
    return (cr1_ & SPI_CR1_SPE) && (cfg2_ & SPI_CFG2_MASTER) && (cr1_ & SPI_CR1_CSTART);
}

bool Spi::dma_requesting() const {
    return (cfg1_ & SPI_CFG1_TXDMAEN) && (cr1_ & SPI_CR1_SPE) && fifo_.size() < SPI_FIFO_BYTES;
}

uint32_t Spi::read(uint32_t offset) {
    if (!clocked())
        return 0;
    switch (offset) {
    case kCr1:
        return cr1_;
    case kCr2:
        return cr2_;
    case kCfg1:
        return cfg1_;
    case kCfg2:
        return cfg2_;
    case kIer:
        return ier_;
    case kSr: {
        // The FIFO and the shift register change at a frame's end or at a write: until then the
        // flags stay.
        machine_.cpu().poll_steady_until_event();
        uint32_t sr = sr_flags_;
        if ((cr1_ & SPI_CR1_SPE) && fifo_.size() < SPI_FIFO_BYTES)
            sr |= SPI_SR_TXP;
        if (fifo_.empty() && !shifting_)
            sr |= SPI_SR_TXC;
        return sr;
    }
    case kCrcpoly:
        return crcpoly_;
    default:
        return 0;
    }
}

void Spi::write(uint32_t offset, uint32_t width, uint32_t value) {
    if (!clocked())
        return;
    switch (offset) {
    case kCr1: {
        bool was_enabled = cr1_ & SPI_CR1_SPE;
        cr1_ = value;
        if (!(cr1_ & SPI_CR1_SPE)) {
            // Disabling flushes the FIFO and stops the shift register where it is.
            fifo_.clear();
            if (shifting_)
                machine_.cancel(shift_event_);
            shifting_ = false;
            cr1_ &= ~SPI_CR1_CSTART;
            break;
        }
        if ((cfg2_ & SPI_CFG2_MASTER) && (cfg2_ & SPI_CFG2_SSM) && !(cr1_ & SPI_CR1_SSI)) {
            stats_.mode_faults++;
            sr_flags_ |= SPI_SR_MODF;
            cr1_ &= ~(SPI_CR1_SPE | SPI_CR1_CSTART);
            break;
        }
        // The kernel clock's source and the divider stay as they are while the SPI is enabled.
        if (!was_enabled)
            kernel_hz_ = kernel_clock_hz();
        if (!was_enabled && dma_request_ && dma_requesting())
            dma_request_();
        start_next();
        break;
    }
    case kCr2:
        cr2_ = value & 0xFFFFu;
        break;
    case kCfg1:
    case kCfg2:
    case kCrcpoly:
        if (cr1_ & SPI_CR1_SPE) {
            stats_.locked_writes++;
            break;
        }
        (offset == kCfg1 ? cfg1_ : offset == kCfg2 ? cfg2_ : crcpoly_) = value;
        break;
    case kIer:
        ier_ = value;
        break;
    case kIfcr:
        sr_flags_ &= ~(value & SPI_IFCR_ALL);
        break;
    case kTxdr: {
        uint32_t bits = ((cfg1_ & SPI_CFG1_DSIZE_Msk) >> SPI_CFG1_DSIZE_Pos) + 1;
        uint32_t frames = bits <= 8 ? width : 1; // data packing of narrow frames
        for (uint32_t i = 0; i < frames; i++)
            push(bits <= 8 ? (value >> (8 * i)) & 0xFFu : value);
        break;
    }
    default:
        break;
    }
}

void Spi::push(uint32_t value) {
    if (!(cr1_ & SPI_CR1_SPE)) {
        stats_.writes_while_disabled++;
        return;
    }
    if (fifo_.size() >= SPI_FIFO_BYTES) {
        stats_.fifo_overruns++;
        return;
    }
    fifo_.push_back(value);
    start_next();
}

void Spi::start_next() {
    if (shifting_ || fifo_.empty() || !running())
        return;
    uint64_t clock = kernel_hz_;
    if (!clock)
        return;
    shift_value_ = fifo_.front();
    fifo_.pop_front();
    shifting_ = true;
    uint32_t bits = ((cfg1_ & SPI_CFG1_DSIZE_Msk) >> SPI_CFG1_DSIZE_Pos) + 1;
    uint32_t divider = 2u << ((cfg1_ & SPI_CFG1_MBR_Msk) >> SPI_CFG1_MBR_Pos);
    shift_sck_hz_ = clock / divider;
    uint64_t cycles = (uint64_t)bits * divider * kCpuHz / clock;
    shift_event_ = machine_.schedule(cycles ? cycles : 1, [this] { frame_done(); });
    if (dma_request_ && dma_requesting())
        dma_request_();
}

void Spi::frame_done() {
    shifting_ = false;
    bool routed =
        board_pin_alternate(machine_, wiring_.sck_port, wiring_.sck_pin, wiring_.sck_function) &&
        board_pin_alternate(machine_, wiring_.mosi_port, wiring_.mosi_pin, wiring_.mosi_function);
    if (!routed) {
        stats_.unrouted_frames++;
    } else {
        stats_.frames++;
        if (device_) {
            SpiFrame frame{
                shift_value_,
                ((cfg1_ & SPI_CFG1_DSIZE_Msk) >> SPI_CFG1_DSIZE_Pos) + 1,
                (cfg2_ & SPI_CFG2_LSBFRST) != 0,
                (cfg2_ & SPI_CFG2_CPOL) != 0,
                (cfg2_ & SPI_CFG2_CPHA) != 0,
                shift_sck_hz_};
            device_(frame);
        }
    }
    start_next();
}

std::shared_ptr<Spi> attach_spi1(Machine& machine) {
    auto model = std::make_shared<Spi>(
        machine, SpiBoardWiring{SPI1_BASE, 1, true, RCC_APB2ENR_SPI1EN, 0, 5, 5, 0, 7, 5});
    attach_word_registers(machine, SPI1_BASE, SPI_SPAN, model);
    return model;
}

} // namespace sim
