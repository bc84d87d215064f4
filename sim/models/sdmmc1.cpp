#include "sdmmc1.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "../../platform/stm32u5/sdmmc/port/sim/sdmmc_port_sim.h"
#include "../cpu/bus.h"
#include "../cpu/machine.h"
#include "cpu.h"
#include "regs/irqn.h"
#include "regs/rcc.h"
#include "regs/sdmmc.h"
#include "sdcard/sd_card.h"
#include "word_registers.h"

namespace sim {

using namespace regs;

namespace {

constexpr uint32_t kPower = SDMMC_POWER_OFFSET;
constexpr uint32_t kClkcr = SDMMC_CLKCR_OFFSET;
constexpr uint32_t kArgr = SDMMC_ARG_OFFSET;
constexpr uint32_t kCmdr = SDMMC_CMD_OFFSET;
constexpr uint32_t kRespcmdr = SDMMC_RESPCMD_OFFSET;
constexpr uint32_t kResp1 = SDMMC_RESP1_OFFSET;
constexpr uint32_t kDtimer = SDMMC_DTIMER_OFFSET;
constexpr uint32_t kDlenr = SDMMC_DLEN_OFFSET;
constexpr uint32_t kDctrl = SDMMC_DCTRL_OFFSET;
constexpr uint32_t kDcntr = SDMMC_DCOUNT_OFFSET;
constexpr uint32_t kStar = SDMMC_STA_OFFSET;
constexpr uint32_t kIcr = SDMMC_ICR_OFFSET;
constexpr uint32_t kMaskr = SDMMC_MASK_OFFSET;
constexpr uint32_t kAcktimer = SDMMC_ACKTIME_OFFSET;
constexpr uint32_t kIdmactrlr = SDMMC_IDMACTRL_OFFSET;
constexpr uint32_t kIdmabsizer = SDMMC_IDMABSIZE_OFFSET;
constexpr uint32_t kIdmabaser = SDMMC_IDMABASER_OFFSET;
constexpr uint32_t kIdmalar = SDMMC_IDMALAR_OFFSET;
constexpr uint32_t kIdmabar = SDMMC_IDMABAR_OFFSET;
constexpr uint32_t kFifor = SDMMC_FIFO_OFFSET;
constexpr uint32_t kFifoBytes = SDMMC_FIFO_WORDS * 4;

// Card clock periods of the bus protocol: a command is 48 bits, a short response 48 and a long
// one 136; the card answers 2 to 64 clocks after the command (8 here) and at most 64 clocks
// after it the host gives up.
constexpr uint64_t kCommandClocks = 48;
constexpr uint64_t kResponseGap = 8;
constexpr uint64_t kResponseTimeout = 64;
constexpr uint64_t kShortResponseClocks = 48;
constexpr uint64_t kLongResponseClocks = 136;
constexpr uint64_t kInitClocks = 74;      // a card ignores the bus for its first 74 clocks
constexpr uint64_t kWriteStartClocks = 2; // Nwr
constexpr uint64_t kCrcStatusClocks = 8;

// The clock controller is a plain register file on this board: its enables and selections are
// read where the bus keeps them, without a second trip through the bus for every access.
uint32_t rcc_register(Machine& machine, uint32_t offset) {
    return machine.bus().stored(RCC_BASE + offset, 4);
}

uint64_t us_to_cycles(uint64_t us) {
    return us * (kCpuHz / 1000000);
}

} // namespace

Sdmmc::Sdmmc(Machine& machine) : machine_(machine) {}

void Sdmmc::insert(std::shared_ptr<SdCard> card) {
    card_ = std::move(card);
    if (card_)
        card_->power((power_ & SDMMC_POWER_PWRCTRL_Msk) == SDMMC_POWER_PWRCTRL_ON);
}

bool Sdmmc::peripheral_clocked() const {
    return rcc_register(machine_, RCC_AHB2ENR1_OFFSET) & RCC_AHB2ENR1_SDMMC1EN;
}

bool Sdmmc::kernel_clock_running() const {
    bool hsi48 = rcc_register(machine_, RCC_CR_OFFSET) & RCC_CR_HSI48ON;
    bool iclk_hsi48 = (rcc_register(machine_, RCC_CCIPR1_OFFSET) & RCC_CCIPR1_ICLKSEL_Msk) ==
                      RCC_CCIPR1_ICLKSEL_HSI48;
    bool sdmmc_iclk = !(rcc_register(machine_, RCC_CCIPR2_OFFSET) & RCC_CCIPR2_SDMMCSEL);
    return hsi48 && iclk_hsi48 && sdmmc_iclk;
}

uint32_t Sdmmc::kernel_clock_hz() const {
    return kernel_clock_running() ? SDMMC_ICLK_HZ : 0;
}

bool Sdmmc::bus_running() const {
    return peripheral_clocked() && kernel_clock_running() &&
           (power_ & SDMMC_POWER_PWRCTRL_Msk) == SDMMC_POWER_PWRCTRL_ON;
}

uint32_t Sdmmc::card_clock_hz() const {
    uint32_t div = clkcr_ & SDMMC_CLKCR_CLKDIV_Msk;
    uint32_t kernel = kernel_clock_hz();
    return div ? kernel / (2 * div) : kernel;
}

unsigned Sdmmc::bus_width() const {
    switch (clkcr_ & SDMMC_CLKCR_WIDBUS_Msk) {
    case SDMMC_CLKCR_WIDBUS_4:
        return 4;
    case SDMMC_CLKCR_WIDBUS_8:
        return 8;
    default:
        return 1;
    }
}

bool Sdmmc::ddr() const {
    return (clkcr_ & SDMMC_CLKCR_DDR) && (clkcr_ & SDMMC_CLKCR_CLKDIV_Msk);
}

uint64_t Sdmmc::bus_bytes_per_second() const {
    return (uint64_t)card_clock_hz() * bus_width() * (ddr() ? 2 : 1) / 8;
}

uint64_t Sdmmc::cycles_for_clocks(uint64_t clocks) const {
    uint64_t kernel = kernel_clock_hz();
    if (kernel == 0)
        return 0;
    uint32_t div = clkcr_ & SDMMC_CLKCR_CLKDIV_Msk;
    unsigned __int128 cycles = (unsigned __int128)clocks * kCpuHz * (div ? 2 * div : 1);
    return (uint64_t)((cycles + kernel - 1) / kernel);
}

uint64_t Sdmmc::data_block_clocks(uint32_t bytes) const {
    // Every data line carries its share of the block and a CRC16, between a start and an end bit.
    uint64_t per_line = (uint64_t)bytes * 8 / bus_width() + 16;
    return per_line / (ddr() ? 2 : 1) + 2;
}

bool Sdmmc::bus_matches_card() const {
    return card_ && card_->bus_width() == bus_width() && card_->ddr() == ddr() &&
           card_clock_hz() <= card_->max_clock_hz();
}

uint8_t* Sdmmc::dma_address() const {
    // The low two address bits do not exist in IDMABASER: a misaligned buffer is moved to the
    // word below it, as on the part.
    uint64_t address = ((uint64_t)idmabase_high_ << 32) | (idmabase_ & ~3u);
    return reinterpret_cast<uint8_t*>(address);
}

uint32_t Sdmmc::status() const {
    // A command in flight ends only at its scheduled event; until then the flags stay.
    if (cpsm_active_ && bus_running())
        machine_.cpu().poll_steady_until_event();
    uint32_t s = star_;
    if (cpsm_active_)
        s |= SDMMC_STA_CPSMACT;
    if (dpsm_active_)
        s |= SDMMC_STA_DPSMACT;
    if (rx_fifo_.empty())
        s |= SDMMC_STA_RXFIFOE;
    if (rx_fifo_.size() >= kFifoBytes / 2)
        s |= SDMMC_STA_RXFIFOHF;
    if (rx_fifo_.size() >= kFifoBytes)
        s |= SDMMC_STA_RXFIFOF;
    if (card_ && card_->busy(machine_.cycles())) {
        s |= SDMMC_STA_BUSYD0;
        machine_.cpu().poll_changes_at(card_->busy_until());
    }
    return s;
}

void Sdmmc::raise(uint32_t flags) {
    star_ |= flags;
    update_irq();
}

void Sdmmc::update_irq() {
    // The line is a level: while an enabled flag stays set the interrupt is requested again.
    if (star_ & mask_)
        machine_.irq_set_pending(SDMMC1_IRQn);
}

uint32_t Sdmmc::read(uint32_t offset) {
    if (!peripheral_clocked())
        return 0;
    if (offset >= kFifor && offset < kFifor + kFifoBytes) {
        uint32_t word = 0;
        for (unsigned i = 0; i < 4 && !rx_fifo_.empty(); i++) {
            word |= (uint32_t)rx_fifo_.front() << (8 * i);
            rx_fifo_.pop_front();
        }
        return word;
    }
    if (offset >= kResp1 && offset < kResp1 + 16)
        return resp_[(offset - kResp1) / 4];
    switch (offset) {
    case kPower:
        return power_;
    case kClkcr:
        return clkcr_;
    case kArgr:
        return argr_;
    case kCmdr:
        return cmdr_;
    case kRespcmdr:
        return respcmd_;
    case kDtimer:
        return dtimer_;
    case kDlenr:
        return dlen_;
    case kDctrl:
        return dctrl_;
    case kDcntr:
        return dcount_;
    case kStar:
        return status();
    case kMaskr:
        return mask_;
    case kAcktimer:
        return acktimer_;
    case kIdmactrlr:
        return idmactrl_;
    case kIdmabsizer:
        return idmabsize_;
    case kIdmabaser:
        return idmabase_ & ~3u;
    case kIdmalar:
        return idmala_;
    case kIdmabar:
        return idmaba_;
    case SDMMC_SIM_IDMABASE_HIGH:
        return idmabase_high_;
    default:
        return 0;
    }
}

void Sdmmc::write(uint32_t offset, uint32_t value) {
    if (!peripheral_clocked())
        return;
    switch (offset) {
    case kPower: {
        bool was_on = (power_ & SDMMC_POWER_PWRCTRL_Msk) == SDMMC_POWER_PWRCTRL_ON;
        power_ = value & 0x1F;
        bool on = (power_ & SDMMC_POWER_PWRCTRL_Msk) == SDMMC_POWER_PWRCTRL_ON;
        if (on != was_on) {
            command_generation_++;
            data_generation_++;
            cpsm_active_ = dpsm_active_ = dpsm_armed_ = false;
            rx_fifo_.clear();
            powered_at_ = machine_.cycles();
            if (card_)
                card_->power(on);
        }
        break;
    }
    case kClkcr:
        // The clock and bus width only change while both state machines are idle.
        if (!cpsm_active_ && !dpsm_active_)
            clkcr_ = value;
        break;
    case kArgr:
        argr_ = value;
        break;
    case kCmdr:
        if (cpsm_active_)
            break;
        cmdr_ = value;
        if (value & SDMMC_CMD_CPSMEN)
            start_command();
        break;
    case kDtimer:
        dtimer_ = value;
        break;
    case kDlenr:
        dlen_ = value & SDMMC_DLEN_MAX;
        break;
    case kDctrl:
        if (dpsm_active_)
            stop_data(); // firmware abandoning a transfer
        if (value & SDMMC_DCTRL_FIFORST)
            rx_fifo_.clear();
        dctrl_ = value & ~SDMMC_DCTRL_FIFORST;
        if (value & SDMMC_DCTRL_DTEN)
            start_data();
        break;
    case kIcr:
        star_ &= ~(value & SDMMC_STA_STATIC_FLAGS);
        update_irq();
        break;
    case kMaskr:
        mask_ = value;
        update_irq();
        break;
    case kAcktimer:
        acktimer_ = value;
        break;
    case kIdmactrlr:
        idmactrl_ = value & 0x3;
        break;
    case kIdmabsizer:
        idmabsize_ = value;
        break;
    case kIdmabaser:
        idmabase_ = value;
        break;
    case kIdmalar:
        idmala_ = value;
        break;
    case kIdmabar:
        idmaba_ = value;
        break;
    case SDMMC_SIM_IDMABASE_HIGH:
        idmabase_high_ = value;
        break;
    default:
        break; // the transmit FIFO is not modelled: writes go through the internal DMA
    }
}

// ---- command path ----------------------------------------------------------------------------

void Sdmmc::start_command() {
    cpsm_active_ = true;
    uint32_t generation = ++command_generation_;
    dpsm_armed_ = cmdr_ & SDMMC_CMD_CMDTRANS;
    // Without a card clock the command never leaves (the firmware's wait ends on its own).
    if (!bus_running())
        return;
    uint64_t now = machine_.cycles();
    uint32_t wait = cmdr_ & SDMMC_CMD_WAITRESP_Msk;
    response_ = SdResponse{};
    if (card_ && now >= powered_at_ + cycles_for_clocks(kInitClocks))
        response_ = card_->command(cmdr_ & SDMMC_CMD_CMDINDEX_Msk, argr_, now);
    if (card_ && response_.kind != SdResponseKind::None &&
        card_clock_hz() > card_->max_clock_hz()) {
        response_.bad_crc = true; // the card's output is not valid at this clock
        stats_.overclocked_commands++;
    }
    uint64_t clocks = kCommandClocks;
    if (wait == SDMMC_CMD_WAITRESP_NONE)
        clocks += kResponseGap;
    else if (response_.kind == SdResponseKind::None)
        clocks += kResponseTimeout;
    else
        clocks += kResponseGap + (response_.kind == SdResponseKind::Long ? kLongResponseClocks
                                                                         : kShortResponseClocks);
    machine_.schedule(
        cycles_for_clocks(clocks), [this, generation] { finish_command(generation); });
}

void Sdmmc::finish_command(uint32_t generation) {
    if (generation != command_generation_ || !cpsm_active_)
        return;
    cpsm_active_ = false;
    cmdr_ &= ~SDMMC_CMD_CPSMEN;
    uint32_t wait = cmdr_ & SDMMC_CMD_WAITRESP_Msk;
    if (wait == SDMMC_CMD_WAITRESP_NONE) {
        dpsm_armed_ = false;
        raise(SDMMC_STA_CMDSENT);
        return;
    }
    const SdResponse& r = response_;
    if (r.kind == SdResponseKind::None) {
        dpsm_armed_ = false;
        raise(SDMMC_STA_CTIMEOUT);
        return;
    }
    bool long_expected = wait == SDMMC_CMD_WAITRESP_LONG;
    bool crc_checked = wait == SDMMC_CMD_WAITRESP_SHORT;
    // An R3 has all ones where the CRC would be: a check fails it.
    bool crc_ok = !r.bad_crc && long_expected == (r.kind == SdResponseKind::Long) &&
                  !(crc_checked && r.kind == SdResponseKind::Ocr);
    respcmd_ = r.index;
    if (r.kind == SdResponseKind::Long)
        std::copy(r.words.begin(), r.words.end(), resp_);
    else
        resp_[0] = r.word, resp_[1] = resp_[2] = resp_[3] = 0;
    if (!crc_ok) {
        dpsm_armed_ = false;
        raise(SDMMC_STA_CCRCFAIL);
        return;
    }
    if ((cmdr_ & SDMMC_CMD_CMDSTOP) && dpsm_active_) {
        stop_data();
        raise(SDMMC_STA_DABORT);
    }
    raise(SDMMC_STA_CMDREND);
    if (dpsm_armed_) {
        dpsm_armed_ = false;
        start_data();
    }
}

// ---- data path -------------------------------------------------------------------------------

void Sdmmc::start_data() {
    if (dpsm_active_ || !bus_running())
        return;
    dpsm_active_ = true;
    data_generation_++;
    rx_fifo_.clear(); // a transfer starts with an empty FIFO
    block_size_ = 1u << ((dctrl_ & SDMMC_DCTRL_DBLOCKSIZE_Msk) >> SDMMC_DCTRL_DBLOCKSIZE_Pos);
    dcount_ = dlen_;
    offset_ = 0;
    stats_.data_transfers++;
    if ((idmactrl_ & SDMMC_IDMA_IDMAEN) && (idmabase_ & 3))
        stats_.misaligned_dma++;
    if (dcount_ == 0) {
        dpsm_active_ = false;
        raise(SDMMC_STA_DATAEND);
    } else if (dctrl_ & SDMMC_DCTRL_DTDIR) {
        schedule_read_block(true);
    } else {
        schedule_write_block();
    }
}

void Sdmmc::stop_data() {
    data_generation_++;
    dpsm_active_ = false;
}

void Sdmmc::data_timeout(uint32_t generation) {
    if (generation != data_generation_ || !dpsm_active_)
        return;
    dpsm_active_ = false;
    raise(SDMMC_STA_DTIMEOUT);
}

void Sdmmc::data_end(uint32_t generation) {
    if (generation != data_generation_ || !dpsm_active_)
        return;
    dpsm_active_ = false;
    raise(SDMMC_STA_DATAEND);
}

void Sdmmc::schedule_read_block(bool first) {
    uint32_t generation = data_generation_;
    uint64_t timeout = cycles_for_clocks(dtimer_);
    if (!card_ || card_->transfer() != SdTransfer::Read) {
        machine_.schedule(timeout, [this, generation] { data_timeout(generation); });
        return;
    }
    const SdCardTiming& t = card_->timing();
    uint64_t latency = us_to_cycles(first ? t.read_latency_us : t.read_gap_us);
    if (latency > timeout) {
        machine_.schedule(timeout, [this, generation] { data_timeout(generation); });
        return;
    }
    uint64_t transfer = cycles_for_clocks(data_block_clocks(std::min(block_size_, dcount_)));
    machine_.schedule(latency + transfer, [this, generation] { read_block_arrived(generation); });
}

void Sdmmc::read_block_arrived(uint32_t generation) {
    if (generation != data_generation_ || !dpsm_active_)
        return;
    uint32_t size = std::min(block_size_, dcount_);
    bool dma = idmactrl_ & SDMMC_IDMA_IDMAEN;
    uint8_t* to = dma ? dma_address() : nullptr;
    // A whole block the card sends whole goes straight where the DMA puts it (the card leaves
    // the buffer as it was when it sends nothing); anything else is read into zeros first, with
    // room for the card's whole block.
    bool direct =
        to != nullptr && size == kSdBlockSize && card_->transfer_block_size() == kSdBlockSize;
    if (!direct)
        block_.assign(std::max<size_t>(size, kSdBlockSize), 0);
    uint8_t* block = direct ? to + offset_ : block_.data();
    SdBlock result = card_->read_block(block, size);
    if (result == SdBlock::Missing) {
        machine_.schedule(
            cycles_for_clocks(dtimer_), [this, generation] { data_timeout(generation); });
        return;
    }
    if (!bus_matches_card())
        result = SdBlock::BadCrc;
    if (dma && to == nullptr) {
        dpsm_active_ = false;
        raise(SDMMC_STA_IDMATE);
        return;
    }
    if (dma && !direct) {
        std::memcpy(to + offset_, block, size);
    } else if (!dma) {
        // With flow control the card clock stops while the FIFO is full, so nothing is lost.
        if (!(clkcr_ & SDMMC_CLKCR_HWFC_EN) && rx_fifo_.size() + size > kFifoBytes) {
            dpsm_active_ = false;
            raise(SDMMC_STA_RXOVERR);
            return;
        }
        rx_fifo_.insert(rx_fifo_.end(), block, block + size);
    }
    stats_.bytes_to_host += size;
    offset_ += size;
    dcount_ -= size;
    if (result == SdBlock::BadCrc) {
        dpsm_active_ = false;
        raise(SDMMC_STA_DCRCFAIL);
        return;
    }
    if (dcount_ == 0) {
        dpsm_active_ = false;
        raise(SDMMC_STA_DBCKEND | SDMMC_STA_DATAEND);
        return;
    }
    raise(SDMMC_STA_DBCKEND);
    schedule_read_block(false);
}

void Sdmmc::schedule_write_block() {
    uint32_t generation = data_generation_;
    uint64_t now = machine_.cycles();
    // The next block waits until the card releases D0 after programming the previous one.
    uint64_t busy = card_ && card_->busy_until() > now ? card_->busy_until() - now : 0;
    uint64_t timeout = cycles_for_clocks(dtimer_);
    if (busy > timeout) {
        machine_.schedule(timeout, [this, generation] { data_timeout(generation); });
        return;
    }
    uint64_t clocks =
        kWriteStartClocks + data_block_clocks(std::min(block_size_, dcount_)) + kCrcStatusClocks;
    machine_.schedule(
        busy + cycles_for_clocks(clocks), [this, generation] { write_block_sent(generation); });
}

void Sdmmc::write_block_sent(uint32_t generation) {
    if (generation != data_generation_ || !dpsm_active_)
        return;
    if (!(idmactrl_ & SDMMC_IDMA_IDMAEN)) {
        dpsm_active_ = false;
        raise(SDMMC_STA_TXUNDERR); // nothing fed the FIFO
        return;
    }
    const uint8_t* from = dma_address();
    if (from == nullptr) {
        dpsm_active_ = false;
        raise(SDMMC_STA_IDMATE);
        return;
    }
    uint32_t size = std::min(block_size_, dcount_);
    uint64_t now = machine_.cycles();
    SdBlock result = SdBlock::Missing;
    if (card_) {
        // A card that cannot read the bus answers with an error CRC status.
        result =
            bus_matches_card() ? card_->write_block(from + offset_, size, now) : SdBlock::BadCrc;
    }
    if (result == SdBlock::Missing) {
        machine_.schedule(
            cycles_for_clocks(dtimer_), [this, generation] { data_timeout(generation); });
        return;
    }
    stats_.bytes_from_host += size;
    if (result == SdBlock::BadCrc) {
        dpsm_active_ = false;
        raise(SDMMC_STA_DCRCFAIL);
        return;
    }
    offset_ += size;
    dcount_ -= size;
    raise(SDMMC_STA_DBCKEND);
    if (dcount_ > 0) {
        schedule_write_block();
        return;
    }
    // The transfer ends when the card has programmed the last block.
    uint64_t busy = card_->busy_until() > now ? card_->busy_until() - now : 0;
    machine_.schedule(busy, [this, generation] { data_end(generation); });
}

std::shared_ptr<Sdmmc> attach_sdmmc(Machine& machine, std::shared_ptr<SdCard> card) {
    auto model = std::make_shared<Sdmmc>(machine);
    model->insert(std::move(card));
    // The bus holds the model for as long as the machine lives.
    machine.on_pause([slot = model.get()] {
        if (slot->card())
            slot->card()->store().flush();
    });
    attach_word_registers(machine, SDMMC1_BASE, SDMMC_SPAN, model);
    return model;
}

} // namespace sim
