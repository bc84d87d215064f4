#include "led_chain_model.h"

#include <algorithm>
#include <cstdio>

#include "../../cpu/bus.h"
#include "../../cpu/machine.h"
#include "../gpdma/gpdma_model.h"
#include "../gpio_model.h"
#include "../spi/spi_model.h"
#include "../regs/gpdma.h"
#include "../regs/irqn.h"
#include "../regs/octospi.h"
#include "../regs/rcc.h"
#include "../regs/spi.h"
#include "../regs/tim.h"
#include "octospi_model.h"
#include "timer_model.h"
#include "../word_registers.h"

namespace sim {

using namespace regs;

namespace {
constexpr uint64_t kChipMask = (1ull << 48) - 1;
// The power-enable line: PF0, open drain with the board's pull-up.
constexpr unsigned kPowerPort = 5, kPowerPin = 0;
// The shift-register byte that selects each scan line, in scan order.
constexpr uint8_t kScanLines[24] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02,
                                    0x12, 0x0A, 0x1A, 0x06, 0x16, 0x0E, 0x1E, 0x40,
                                    0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};
constexpr unsigned kCfgScanLines = 23; // Cfg1 scan_line: 24 lines

unsigned row_of_channel(unsigned v) {
    return v < 8 ? 15 - v : v - 8;
}
} // namespace

LedChain::LedChain(Machine& machine, std::shared_ptr<Timer> scan_timer, std::shared_ptr<Timer> gclk)
    : machine_(machine), scan_timer_(std::move(scan_timer)), gclk_(std::move(gclk)) {}

bool LedChain::powered() const {
    return gpio(machine_).level(kPowerPort, kPowerPin);
}

bool LedChain::clock_ok(bool& too_fast, const char* what, uint64_t hz, uint64_t max) {
    if (hz <= max) {
        too_fast = false;
        return true;
    }
    if (!too_fast)
        faults_.push_back(
            std::string(what) + " at " + std::to_string(hz / 1000) + " kHz, above the " +
            std::to_string(max / 1000) + " kHz the part takes");
    too_fast = true;
    return false;
}

void LedChain::wire_byte(uint8_t byte, uint64_t dclk_hz) {
    if (!clock_ok(dclk_too_fast_, "DCLK", dclk_hz, kMaxDclkHz))
        return;
    if (idle_) {
        transfers_.push_back(Transfer{machine_.cycles(), 0, 0, scan_timer_->count()});
        idle_ = false;
    }
    transfers_.back().bytes++;
    for (int pair = 3; pair >= 0; pair--)
        cycle((byte >> (2 * pair)) & 1u, (byte >> (2 * pair + 1)) & 1u);
}

void LedChain::wire_idle() {
    idle_ = true;
    if (!transfers_.empty())
        transfers_.back().end_cycle = machine_.cycles();
    if (le_run_)
        command(le_run_);
    le_run_ = 0;
}

void LedChain::cycle(bool sdi, bool le) {
    if (!le && le_run_) {
        command(le_run_);
        le_run_ = 0;
    }
    if (le)
        le_run_++;
    uint64_t in = sdi;
    for (unsigned c = 0; c < kChips; c++) {
        uint64_t out = (chain_[c] >> 47) & 1u;
        chain_[c] = ((chain_[c] << 1) | in) & kChipMask;
        in = out;
    }
}

void LedChain::command(unsigned k) {
    auto words = [this](unsigned c) {
        return std::array<uint16_t, 3>{
            (uint16_t)(chain_[c] >> 32), (uint16_t)(chain_[c] >> 16), (uint16_t)chain_[c]};
    };
    switch (k) {
    case 1: // data latch
        for (unsigned c = 0; c < kChips; c++)
            sram_[c][latch_] = words(c);
        latches_++;
        if (++latch_ == kLatches) {
            latch_ = 0;
            frames_.push_back(picture());
        }
        return;
    case 3:
        vsyncs_++;
        latch_ = 0;
        return;
    case 14:
        preactive_ = true;
        return;
    case 4:
    case 6:
    case 8:
    case 10:
    case 12:
    case 13:
        if (!preactive_) {
            faults_.push_back("register write " + std::to_string(k) + " without pre-active");
            return;
        }
        preactive_ = false;
        if (k == 12 || k == 13) {
            enabled_ = k == 12;
            return;
        }
        for (unsigned c = 0; c < kChips; c++) {
            auto w = words(c); // third, second, first as sent
            cfg_[c][(k - 4) / 2] = {w[2], w[1], w[0]};
        }
        return;
    default:
        faults_.push_back("command " + std::to_string(k) + " not used by this system");
        return;
    }
}

void LedChain::scan_byte(uint8_t byte, uint64_t clock_hz) {
    if (!clock_ok(scan_too_fast_, "scan shift clock", clock_hz, kMaxScanClockHz))
        return;
    scan_.push_back(byte);
    if (scan_.size() > 24)
        scan_.pop_front();
}

bool LedChain::scan_cycling() const {
    if (scan_.size() < 24)
        return false;
    // The last 24 slots select every line once, in scan order (from any starting slot).
    auto first = std::find(std::begin(kScanLines), std::end(kScanLines), scan_.front());
    if (first == std::end(kScanLines))
        return false;
    size_t start = (size_t)(first - std::begin(kScanLines));
    for (size_t i = 0; i < 24; i++)
        if (scan_[i] != kScanLines[(start + i) % 24])
            return false;
    return true;
}

bool LedChain::lit() const {
    bool lines = true;
    for (unsigned c = 0; c < kChips; c++)
        lines = lines && ((cfg_[c][0][0] >> 8) & 0x1Fu) == kCfgScanLines;
    // A burst must fit its slot, else the last lines' grey levels are cut.
    bool gclk = gclk_->bursts() > 0 && gclk_->last_burst_cycles() < scan_timer_->period_cycles();
    return powered() && enabled_ && lines && scan_cycling() && gclk;
}

std::vector<uint8_t> LedChain::picture() const {
    std::vector<uint8_t> image(kWidth * kHeight * 3, 0);
    for (unsigned c = 0; c < kChips; c++)
        for (unsigned l = 0; l < kLatches; l++) {
            unsigned x = 24 * c + l / 16, y = row_of_channel(l % 16);
            for (unsigned ch = 0; ch < 3; ch++)
                image[(y * kWidth + x) * 3 + ch] = (uint8_t)(sram_[c][l][ch] >> 8);
        }
    return image;
}

std::vector<uint8_t> LedChain::image_bgr() const {
    if (!lit())
        return std::vector<uint8_t>(kWidth * kHeight * 3, 0);
    return picture();
}

std::vector<uint8_t> LedChain::whole_frame_bgr() const {
    if (!lit() || frames_.empty())
        return std::vector<uint8_t>(kWidth * kHeight * 3, 0);
    return frames_.back();
}

FrontDisplayBoard attach_front_display(Machine& machine) {
    FrontDisplayBoard b;
    b.dma = attach_gpdma1(machine);
    b.ospi = std::make_shared<Octospi>(machine, b.dma);
    b.tim8 = std::make_shared<Timer>(
        machine, TimerWiring{TIM8_BASE, true, RCC_APB2ENR_TIM8EN, TIM8_CC_IRQn, 0}, nullptr);
    b.tim5 = std::make_shared<Timer>(
        machine,
        TimerWiring{TIM5_BASE, false, RCC_APB1ENR1_TIM5EN, TIM5_IRQn, GPDMA_REQUEST_TIM5_UP},
        b.dma);
    // TIM5's trigger output is TIM8's internal trigger 4, trigger selection 8.
    b.tim5->set_slave(b.tim8, 8);
    // SPI2: scan clock PB13 (alternate function 5), scan data PC1 (alternate function 3).
    b.spi2 = std::make_shared<Spi>(
        machine, SpiBoardWiring{SPI2_BASE, 2, false, RCC_APB1ENR1_SPI2EN, 1, 13, 5, 2, 1, 3});
    b.chain = std::make_shared<LedChain>(machine, b.tim5, b.tim8);

    std::weak_ptr<LedChain> chain = b.chain;
    std::weak_ptr<Octospi> ospi = b.ospi;
    b.ospi->set_listener(Octospi::Listener{
        [chain, ospi = std::weak_ptr<Octospi>(b.ospi)](uint8_t byte) {
            auto c = chain.lock();
            auto o = ospi.lock();
            if (c && o)
                c->wire_byte(byte, o->dclk_hz());
        },
        [chain] {
            if (auto c = chain.lock())
                c->wire_idle();
        }});
    b.dma->set_level_request(GPDMA_REQUEST_OCTOSPI1, [ospi] {
        auto o = ospi.lock();
        return o && (o->read(OCTOSPI_SR_OFFSET) & OCTOSPI_SR_FTF) &&
               (o->read(OCTOSPI_CR_OFFSET) & OCTOSPI_CR_DMAEN);
    });
    b.spi2->set_device([chain](const SpiFrame& frame) {
        if (auto c = chain.lock())
            c->scan_byte((uint8_t)frame.value, frame.sck_hz);
    });

    attach_word_registers(machine, OCTOSPI1_R_BASE, OCTOSPI_SPAN, b.ospi);
    attach_word_registers(machine, TIM5_BASE, TIM_SPAN, b.tim5);
    attach_word_registers(machine, TIM8_BASE, TIM_SPAN, b.tim8);
    attach_word_registers(machine, SPI2_BASE, SPI_SPAN, b.spi2);
    return b;
}

} // namespace sim
