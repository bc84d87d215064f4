#include "gpdma_model.h"

#include <cstddef>
#include <vector>

#include "../../cpu/bus.h"
#include "../../cpu/machine.h"
#include "gpdma.h"
#include "irqn.h"
#include "rcc.h"
#include "../word_registers.h"

// Handles: 0x20000000 + (window << 24) + the low 24 bits of the pointer, where window numbers a
// 16 MB host window. Each window is registered with its successor, so a buffer that crosses a
// window boundary still maps to consecutive handles.
namespace {
constexpr uint32_t kHandleBase = 0x20000000u;
constexpr unsigned kWindows = 16;
std::vector<uintptr_t>& windows() {
    static std::vector<uintptr_t> list;
    return list;
}
} // namespace

extern "C" uint32_t kova_sim_dma_address(const volatile void* pointer) {
    uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    uintptr_t window = p >> 24;
    auto& list = windows();
    for (size_t i = 0; i < list.size(); i++)
        if (list[i] == window)
            return kHandleBase + (uint32_t)(i << 24) + (uint32_t)(p & 0xFFFFFFu);
    if (list.size() + 2 > kWindows)
        return 0; // never reached by this firmware: its RAM spans two windows at most
    list.push_back(window);
    list.push_back(window + 1);
    return kHandleBase + (uint32_t)((list.size() - 2) << 24) + (uint32_t)(p & 0xFFFFFFu);
}

namespace sim {

uint8_t* dma_pointer(uint32_t address) {
    if (address < kHandleBase)
        return nullptr;
    size_t index = (address - kHandleBase) >> 24;
    auto& list = windows();
    if (index >= list.size())
        return nullptr;
    return reinterpret_cast<uint8_t*>((list[index] << 24) | (address & 0xFFFFFFu));
}

namespace {
constexpr uint32_t kChannelBase = 0x50, kChannelStride = 0x80;
constexpr uint32_t kClbar = offsetof(GPDMA_Channel_Type, CLBAR),
                   kCfcr = offsetof(GPDMA_Channel_Type, CFCR),
                   kCsr = offsetof(GPDMA_Channel_Type, CSR),
                   kCcr = offsetof(GPDMA_Channel_Type, CCR),
                   kCtr1 = offsetof(GPDMA_Channel_Type, CTR1),
                   kCtr2 = offsetof(GPDMA_Channel_Type, CTR2),
                   kCbr1 = offsetof(GPDMA_Channel_Type, CBR1),
                   kCsar = offsetof(GPDMA_Channel_Type, CSAR),
                   kCdar = offsetof(GPDMA_Channel_Type, CDAR),
                   kCllr = offsetof(GPDMA_Channel_Type, CLLR);
} // namespace

Gpdma::Gpdma(Machine& machine) : machine_(machine) {}

bool Gpdma::clocked() const {
    return machine_.bus().stored(RCC_BASE + offsetof(RCC_Type, AHB1ENR), 4) & RCC_AHB1ENR_GPDMA1EN;
}

uint32_t Gpdma::read(uint32_t offset) {
    if (!clocked() || offset < kChannelBase)
        return 0;
    unsigned n = (offset - kChannelBase) / kChannelStride;
    if (n >= channels_.size())
        return 0;
    const Channel& c = channels_[n];
    switch ((offset - kChannelBase) % kChannelStride) {
    case kClbar:
        return c.clbar;
    case kCsr:
        return c.csr;
    case kCcr:
        return c.ccr;
    case kCtr1:
        return c.ctr1;
    case kCtr2:
        return c.ctr2;
    case kCbr1:
        return c.cbr1;
    case kCsar:
        return c.csar;
    case kCdar:
        return c.cdar;
    case kCllr:
        return c.cllr;
    default:
        return 0;
    }
}

void Gpdma::write(uint32_t offset, uint32_t value) {
    if (!clocked() || offset < kChannelBase)
        return;
    unsigned n = (offset - kChannelBase) / kChannelStride;
    if (n >= channels_.size())
        return;
    Channel& c = channels_[n];
    uint32_t reg = (offset - kChannelBase) % kChannelStride;
    if (reg == kCcr) {
        if (value & GPDMA_CCR_RESET) {
            // The part resets a channel only in a steady state, idle or suspended; a reset of
            // one that is running is ignored and the channel goes on.
            if ((c.ccr & GPDMA_CCR_EN) && !(c.csr & GPDMA_CSR_SUSPF)) {
                stats_.resets_refused++;
                return;
            }
            c = Channel{};
            return;
        }
        bool starting = !(c.ccr & GPDMA_CCR_EN) && (value & GPDMA_CCR_EN);
        // Byte transfers are single beats: a suspend takes effect at once.
        if ((value & GPDMA_CCR_SUSP) && (c.ccr & GPDMA_CCR_EN))
            c.csr |= GPDMA_CSR_SUSPF | GPDMA_CSR_IDLEF;
        else if (!(value & GPDMA_CCR_SUSP))
            c.csr &= ~GPDMA_CSR_SUSPF;
        c.ccr = value;
        if (starting) {
            c.csr &= ~GPDMA_CSR_IDLEF;
            auto level = levels_.find(c.ctr2 & GPDMA_CTR2_REQSEL_MASK);
            while (level != levels_.end() && level->second && (c.ccr & GPDMA_CCR_EN) &&
                   !(c.ccr & GPDMA_CCR_SUSP) && level->second() && request(level->first)) {
            }
        }
        return;
    }
    if (reg == kCfcr) {
        c.csr &= ~(value & GPDMA_CFCR_ALL);
        return;
    }
    // The set-up registers only take writes while the channel is idle, as on the part.
    if (c.ccr & GPDMA_CCR_EN)
        return;
    switch (reg) {
    case kClbar:
        c.clbar = value & 0xFFFF0000u;
        break;
    case kCtr1:
        c.ctr1 = value;
        break;
    case kCtr2:
        c.ctr2 = value;
        break;
    case kCbr1:
        c.cbr1 = value & 0xFFFFu;
        break;
    case kCsar:
        c.csar = value;
        break;
    case kCdar:
        c.cdar = value;
        break;
    case kCllr:
        c.cllr = value;
        break;
    default:
        break;
    }
}

void Gpdma::set_level_request(uint32_t line, std::function<bool()> pending) {
    levels_[line] = std::move(pending);
}

uint8_t Gpdma::read_byte(uint32_t address) {
    if (uint8_t* memory = dma_pointer(address))
        return *memory;
    return (uint8_t)machine_.bus().read(address, 1);
}

void Gpdma::write_byte(uint32_t address, uint8_t byte) {
    if (uint8_t* memory = dma_pointer(address))
        *memory = byte;
    else
        machine_.bus().write(address, 1, byte);
}

bool Gpdma::request(uint32_t line) {
    for (unsigned n = 0; n < channels_.size(); n++) {
        Channel& c = channels_[n];
        if (!(c.ccr & GPDMA_CCR_EN) || (c.ccr & GPDMA_CCR_SUSP) ||
            (c.ctr2 & GPDMA_CTR2_REQSEL_MASK) != line || c.cbr1 == 0)
            continue;
        // Either end may be memory or a peripheral register: the channel is a bus master.
        uint8_t byte = read_byte(c.csar);
        uint32_t destination = c.cdar;
        // The channel moves on before the write: the peripheral may ask again from inside it.
        if (c.ctr1 & GPDMA_CTR1_SINC)
            c.csar++;
        if (c.ctr1 & GPDMA_CTR1_DINC)
            c.cdar++;
        bool last = --c.cbr1 == 0;
        stats_.bytes++;
        write_byte(destination, byte);
        if (last)
            block_done(n);
        return true;
    }
    stats_.requests_unserved++;
    return false;
}

void Gpdma::block_done(unsigned n) {
    Channel& c = channels_[n];
    stats_.blocks++;
    c.csr |= GPDMA_CSR_TCF;
    if (c.cllr & (GPDMA_CLLR_UT1 | GPDMA_CLLR_UT2 | GPDMA_CLLR_UB1 | GPDMA_CLLR_USA |
                  GPDMA_CLLR_UDA | GPDMA_CLLR_ULL)) {
        const uint8_t* node = dma_pointer(c.clbar | (c.cllr & GPDMA_CLLR_LA_MASK));
        uint32_t cllr = c.cllr;
        auto next = [&node]() {
            uint32_t word = 0;
            for (int i = 0; i < 4; i++)
                word |= (uint32_t)node[i] << (8 * i);
            node += 4;
            return word;
        };
        if (node) {
            stats_.node_loads++;
            if (cllr & GPDMA_CLLR_UT1)
                c.ctr1 = next();
            if (cllr & GPDMA_CLLR_UT2)
                c.ctr2 = next();
            if (cllr & GPDMA_CLLR_UB1)
                c.cbr1 = next() & 0xFFFFu;
            if (cllr & GPDMA_CLLR_USA)
                c.csar = next();
            if (cllr & GPDMA_CLLR_UDA)
                c.cdar = next();
            c.cllr = (cllr & GPDMA_CLLR_ULL) ? next() : 0;
        }
    } else {
        c.ccr &= ~GPDMA_CCR_EN;
        c.csr |= GPDMA_CSR_IDLEF;
    }
    if (c.ccr & GPDMA_CCR_TCIE)
        machine_.irq_set_pending(n < 8 ? IRQN_GPDMA1_CH0 + n : IRQN_GPDMA1_CH8 + (n - 8));
}

std::shared_ptr<Gpdma> attach_gpdma1(Machine& machine) {
    // Several parts of a board share the one controller: the first to ask attaches it.
    static Machine* owner = nullptr;
    static std::weak_ptr<Gpdma> attached;
    if (auto model = attached.lock(); model && owner == &machine)
        return model;
    auto model = std::make_shared<Gpdma>(machine);
    attach_word_registers(machine, GPDMA1_BASE, GPDMA_REGISTER_SPAN, model);
    owner = &machine;
    attached = model;
    return model;
}

} // namespace sim
