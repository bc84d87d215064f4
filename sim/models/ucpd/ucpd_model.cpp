#include "ucpd_model.h"

#include "../../cpu/bus.h"
#include "../../cpu/machine.h"
#include "../gpdma/gpdma_model.h"
#include "../regs/gpdma.h"
#include "../regs/irqn.h"
#include "../regs/rcc.h"
#include "../regs/ucpd.h"
#include "../word_registers.h"

namespace sim {

using namespace regs;

namespace {

// Fields of CFGR1 that the part takes only while UCPDEN is clear.
constexpr uint32_t kCfgr1Locked = ~(UCPD_CFG1_UCPDEN | UCPD_CFG1_TXDMAEN | UCPD_CFG1_RXDMAEN);
// Flags that ICR clears (TXIS and RXNE go with TXDR and RXDR).
constexpr uint32_t kClearable =
    UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGABT | UCPD_SR_HRSTDISC | UCPD_SR_HRSTSENT |
    UCPD_SR_TXUND | UCPD_SR_RXORDDET | UCPD_SR_RXHRSTDET | UCPD_SR_RXOVR | UCPD_SR_RXMSGEND |
    UCPD_SR_RXERR | UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2 | UCPD_SR_FRSEVT;

} // namespace

Ucpd::Ucpd(Machine& machine, std::shared_ptr<Gpdma> dma) : machine_(machine), dma_(std::move(dma)) {
    if (!dma_)
        return;
    // A channel enabled while a byte waits in RXDR, or while TXDR wants one, is served at once.
    dma_->set_level_request(GPDMA_REQUEST_UCPD1_RX, [this] {
        return (cfgr1_ & UCPD_CFG1_RXDMAEN) && (sr_ & UCPD_SR_RXNE);
    });
    dma_->set_level_request(GPDMA_REQUEST_UCPD1_TX, [this] {
        return (cfgr1_ & UCPD_CFG1_TXDMAEN) && (sr_ & UCPD_SR_TXIS);
    });
}

Ucpd::~Ucpd() {
    if (dma_) {
        dma_->set_level_request(GPDMA_REQUEST_UCPD1_RX, nullptr);
        dma_->set_level_request(GPDMA_REQUEST_UCPD1_TX, nullptr);
    }
}

bool Ucpd::clocked() const {
    return machine_.bus().stored(RCC_BASE + RCC_APB1ENR2_OFFSET, 4) & RCC_APB1ENR2_UCPD1EN;
}

uint8_t Ucpd::visible_state(unsigned line) const {
    uint32_t enable = line == 1 ? UCPD_CR_CCENABLE_0 : UCPD_CR_CCENABLE_1;
    if (!(cfgr1_ & UCPD_CFG1_UCPDEN) || !(cr_ & enable) || !(cr_ & UCPD_CR_ANAMODE))
        return 0;
    return cc_[line - 1];
}

bool Ucpd::listening_on(unsigned line) const {
    unsigned selected = (cr_ & UCPD_CR_PHYCCSEL) ? 2 : 1;
    return (cfgr1_ & UCPD_CFG1_UCPDEN) && (cr_ & UCPD_CR_PHYRXEN) && line == selected;
}

bool Ucpd::busy() const {
    return tx_active_ || machine_.cycles() < rx_end_cycle_;
}

uint32_t Ucpd::read(uint32_t offset) {
    if (!clocked())
        return 0;
    switch (offset) {
    case UCPD_CFG1_OFFSET:
        return cfgr1_;
    case UCPD_CFG2_OFFSET:
        return cfgr2_;
    case UCPD_CFG3_OFFSET:
        return cfgr3_;
    case UCPD_CR_OFFSET:
        return cr_;
    case UCPD_IMR_OFFSET:
        return imr_;
    case UCPD_SR_OFFSET:
        return sr_ |
               (((uint32_t)visible_state(1) << UCPD_SR_TYPEC_VSTATE_CC1_Pos) &
                UCPD_SR_TYPEC_VSTATE_CC1_Msk) |
               (((uint32_t)visible_state(2) << UCPD_SR_TYPEC_VSTATE_CC2_Pos) &
                UCPD_SR_TYPEC_VSTATE_CC2_Msk);
    case UCPD_TX_ORDSET_OFFSET:
        return tx_ordset_;
    case UCPD_TX_PAYSZ_OFFSET:
        return tx_paysz_;
    case UCPD_RX_ORDSET_OFFSET:
        return rx_ordset_;
    case UCPD_RX_PAYSZ_OFFSET:
        return rx_paysz_;
    case UCPD_RXDR_OFFSET: {
        uint8_t byte = rxdr_;
        sr_ &= ~UCPD_SR_RXNE;
        update_irq();
        return byte;
    }
    default:
        return 0;
    }
}

void Ucpd::write(uint32_t offset, uint32_t value) {
    if (!clocked())
        return;
    switch (offset) {
    case UCPD_CFG1_OFFSET: {
        if ((cfgr1_ & UCPD_CFG1_UCPDEN) && ((value ^ cfgr1_) & kCfgr1Locked)) {
            stats_.locked_writes++;
            value = (value & ~kCfgr1Locked) | (cfgr1_ & kCfgr1Locked);
        }
        bool was_on = cfgr1_ & UCPD_CFG1_UCPDEN;
        cfgr1_ = value;
        if (was_on && !(value & UCPD_CFG1_UCPDEN)) {
            sr_ = 0;
            tx_active_ = false;
            rx_gen_++;
        }
        evaluate_detectors();
        break;
    }
    case UCPD_CFG2_OFFSET:
        cfgr2_ = value;
        break;
    case UCPD_CFG3_OFFSET:
        cfgr3_ = value;
        break;
    case UCPD_CR_OFFSET: {
        uint32_t rising = value & ~cr_;
        if (rising & UCPD_CR_CCENABLE_0)
            latched_[0] = -1;
        if (rising & UCPD_CR_CCENABLE_1)
            latched_[1] = -1;
        bool rx_was_on = cr_ & UCPD_CR_PHYRXEN;
        cr_ = value & ~(UCPD_CR_TXSEND | UCPD_CR_TXHRST);
        if (rx_was_on && !(cr_ & UCPD_CR_PHYRXEN))
            rx_gen_++; // a frame under way is lost with the receiver
        if ((cfgr1_ & UCPD_CFG1_UCPDEN) && (value & UCPD_CR_TXHRST)) {
            machine_.schedule(pd_bits_to_cycles(kPdHardResetBits), [this] {
                stats_.hard_resets_sent++;
                set_flags(UCPD_SR_HRSTSENT);
                if (partner_)
                    partner_->pd_hard_reset();
            });
        } else if ((cfgr1_ & UCPD_CFG1_UCPDEN) && (value & UCPD_CR_TXSEND)) {
            start_transmit();
        }
        evaluate_detectors();
        break;
    }
    case UCPD_IMR_OFFSET:
        imr_ = value;
        update_irq();
        break;
    case UCPD_ICR_OFFSET:
        sr_ &= ~(value & kClearable);
        update_irq();
        break;
    case UCPD_TX_ORDSET_OFFSET:
        tx_ordset_ = value & UCPD_TX_ORDSET_TXORDSET_Msk;
        break;
    case UCPD_TX_PAYSZ_OFFSET:
        tx_paysz_ = value & UCPD_TX_PAYSZ_TXPAYSZ_Msk;
        break;
    case UCPD_TXDR_OFFSET:
        if (!tx_active_ || tx_frame_.bytes.size() >= tx_paysz_)
            break;
        tx_frame_.bytes.push_back((uint8_t)value);
        sr_ &= ~UCPD_SR_TXIS;
        {
            size_t i = tx_frame_.bytes.size() - 1; // the byte just written
            uint64_t slot = tx_start_cycle_ + pd_bits_to_cycles(kPdLeadBits + i * kPdBitsPerByte);
            uint64_t now = machine_.cycles();
            uint64_t delay = slot > now ? slot - now : 0;
            uint64_t gen = tx_gen_;
            if (i + 1 < tx_paysz_) {
                // The shifter takes this byte at its slot and asks for the next one.
                machine_.schedule(delay, [this, gen] {
                    if (gen == tx_gen_ && tx_active_)
                        set_flags(UCPD_SR_TXIS);
                });
                machine_.schedule(delay + pd_bits_to_cycles(kPdBitsPerByte), [this, gen] {
                    if (gen == tx_gen_)
                        transmit_byte_due();
                });
            } else {
                machine_.schedule(
                    delay + pd_bits_to_cycles(kPdBitsPerByte * 5 + kPdEopBits), [this, gen] {
                        if (gen == tx_gen_)
                            end_transmit();
                    });
            }
        }
        update_irq();
        break;
    default:
        break;
    }
}

void Ucpd::start_transmit() {
    if (tx_active_) {
        stats_.send_while_busy++; // the part ignores TXSEND while a frame is going out
        return;
    }
    if (machine_.cycles() < rx_end_cycle_ || tx_paysz_ == 0) {
        stats_.discarded++;
        set_flags(UCPD_SR_TXMSGDISC);
        return;
    }
    tx_active_ = true;
    tx_gen_++;
    tx_start_cycle_ = machine_.cycles();
    tx_frame_ = PdFrame{};
    tx_frame_.sop = tx_ordset_ == UCPD_ORDSET_SOP ? PdSop::Sop : PdSop::SopPrime;
    set_flags(UCPD_SR_TXIS);
}

void Ucpd::transmit_byte_due() {
    if (!tx_active_)
        return;
    size_t due = tx_frame_.bytes.size();
    uint64_t slot = tx_start_cycle_ + pd_bits_to_cycles(kPdLeadBits + due * kPdBitsPerByte);
    if (due < tx_paysz_ && machine_.cycles() >= slot) {
        // The shifter found TXDR empty: the frame is cut off without a CRC.
        stats_.underruns++;
        tx_active_ = false;
        tx_gen_++;
        PdFrame cut = tx_frame_;
        set_flags(UCPD_SR_TXUND | UCPD_SR_TXMSGABT);
        if (partner_)
            partner_->pd_frame(cut);
    }
}

void Ucpd::end_transmit() {
    if (!tx_active_)
        return;
    tx_active_ = false;
    tx_gen_++;
    PdFrame frame = tx_frame_;
    frame.bytes = pd_with_crc(frame.bytes);
    stats_.frames_sent++;
    set_flags(UCPD_SR_TXMSGSENT);
    if (partner_)
        partner_->pd_frame(frame);
}

void Ucpd::set_cc(uint8_t cc1, uint8_t cc2, unsigned frame_line) {
    cc_[0] = cc1 & 3u;
    cc_[1] = cc2 & 3u;
    frame_line_ = frame_line;
    evaluate_detectors();
}

void Ucpd::evaluate_detectors() {
    if (!(cfgr1_ & UCPD_CFG1_UCPDEN))
        return;
    const uint32_t enable[2] = {UCPD_CR_CCENABLE_0, UCPD_CR_CCENABLE_1};
    const uint32_t disable[2] = {UCPD_CR_CC1TCDIS, UCPD_CR_CC2TCDIS};
    const uint32_t event[2] = {UCPD_SR_TYPECEVT1, UCPD_SR_TYPECEVT2};
    uint32_t raised = 0;
    for (unsigned i = 0; i < 2; i++) {
        if (!(cr_ & enable[i]) || (cr_ & disable[i]))
            continue;
        int state = visible_state(i + 1);
        if (state != latched_[i]) {
            latched_[i] = state;
            raised |= event[i];
        }
    }
    if (raised)
        set_flags(raised);
}

void Ucpd::deliver(const PdFrame& frame) {
    uint32_t sop_enable = UCPD_CFG1_RXORDSETEN_0 << (unsigned)frame.sop;
    if (!clocked() || !listening_on(frame_line_) || !(cfgr1_ & sop_enable) || busy()) {
        stats_.frames_ignored++;
        return;
    }
    uint64_t gen = rx_gen_;
    size_t n = frame.bytes.size();
    rx_end_cycle_ =
        machine_.cycles() + pd_bits_to_cycles(kPdLeadBits + n * kPdBitsPerByte + kPdEopBits);
    rx_count_ = 0;
    uint8_t sop = (uint8_t)frame.sop;
    machine_.schedule(pd_bits_to_cycles(kPdLeadBits), [this, gen, sop] {
        if (gen != rx_gen_)
            return;
        rx_ordset_ = sop;
        set_flags(UCPD_SR_RXORDDET);
    });
    for (size_t i = 0; i < n; i++) {
        uint8_t byte = frame.bytes[i];
        machine_.schedule(
            pd_bits_to_cycles(kPdLeadBits + (i + 1) * kPdBitsPerByte), [this, gen, byte] {
                if (gen == rx_gen_)
                    receive_byte(byte);
            });
    }
    bool good = pd_crc_ok(frame.bytes);
    machine_.schedule(rx_end_cycle_ - machine_.cycles(), [this, gen, good] {
        if (gen != rx_gen_)
            return;
        stats_.frames_received++;
        if (sr_ & UCPD_SR_RXMSGEND) {
            // The last message end was not acknowledged: this one is flagged as an overrun.
            stats_.frames_unacknowledged++;
            set_flags(UCPD_SR_RXOVR);
            return;
        }
        rx_paysz_ = rx_count_;
        set_flags(UCPD_SR_RXMSGEND | (good ? 0u : UCPD_SR_RXERR));
    });
}

void Ucpd::receive_byte(uint8_t byte) {
    rx_count_++;
    if (sr_ & UCPD_SR_RXNE) {
        stats_.overruns++;
        set_flags(UCPD_SR_RXOVR);
        return;
    }
    rxdr_ = byte;
    set_flags(UCPD_SR_RXNE);
}

void Ucpd::hard_reset() {
    if (!clocked() || !listening_on(frame_line_) || !(cfgr1_ & UCPD_CFG1_RXORDSETEN_3)) {
        stats_.frames_ignored++;
        return;
    }
    rx_gen_++; // a hard reset ends whatever was being received
    machine_.schedule(
        pd_bits_to_cycles(kPdHardResetBits), [this] { set_flags(UCPD_SR_RXHRSTDET); });
}

void Ucpd::set_flags(uint32_t flags) {
    sr_ |= flags;
    // The DMA takes the byte before the interrupt is looked at, as on the part.
    if (dma_ && (flags & UCPD_SR_RXNE) && (cfgr1_ & UCPD_CFG1_RXDMAEN))
        dma_->request(GPDMA_REQUEST_UCPD1_RX);
    if (dma_ && (flags & UCPD_SR_TXIS) && (cfgr1_ & UCPD_CFG1_TXDMAEN))
        dma_->request(GPDMA_REQUEST_UCPD1_TX);
    update_irq();
}

void Ucpd::update_irq() {
    if (sr_ & imr_)
        machine_.irq_set_pending(UCPD1_IRQn);
}

std::shared_ptr<Ucpd> attach_ucpd1(Machine& machine) {
    auto model = std::make_shared<Ucpd>(machine, attach_gpdma1(machine));
    attach_word_registers(machine, UCPD1_BASE, UCPD_SPAN, model);
    return model;
}

} // namespace sim
