#include "gpdma_model.h"

#include <vector>

#include "../../cpu/bus.h"
#include "../../cpu/machine.h"
#include "../regs/gpdma.h"
#include "../regs/irqn.h"
#include "../regs/rcc.h"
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

using namespace regs;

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
constexpr uint32_t kChannelBase = GPDMA1_Channel0_BASE - GPDMA1_BASE;
constexpr uint32_t kChannelStride = GPDMA1_Channel1_BASE - GPDMA1_Channel0_BASE;
static_assert(GPDMA1_Channel0_BASE + 15 * kChannelStride == GPDMA1_Channel15_BASE);
static_assert(
    GPDMA1_Channel0_IRQn + 7 == GPDMA1_Channel7_IRQn &&
    GPDMA1_Channel8_IRQn + 7 == GPDMA1_Channel15_IRQn);
constexpr uint32_t kClbar = DMA_Channel_CLBAR_OFFSET, kCfcr = DMA_Channel_CFCR_OFFSET,
                   kCsr = DMA_Channel_CSR_OFFSET, kCcr = DMA_Channel_CCR_OFFSET,
                   kCtr1 = DMA_Channel_CTR1_OFFSET, kCtr2 = DMA_Channel_CTR2_OFFSET,
                   kCbr1 = DMA_Channel_CBR1_OFFSET, kCsar = DMA_Channel_CSAR_OFFSET,
                   kCdar = DMA_Channel_CDAR_OFFSET, kCllr = DMA_Channel_CLLR_OFFSET;
} // namespace

Gpdma::Gpdma(Machine& machine) : machine_(machine) {}

bool Gpdma::clocked() const {
    return machine_.bus().stored(RCC_BASE + RCC_AHB1ENR_OFFSET, 4) & RCC_AHB1ENR_GPDMA1EN;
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
        if (value & DMA_CCR_RESET) {
            // The part resets a channel only in a steady state, idle or suspended; a reset of
            // one that is running is ignored and the channel goes on.
            if ((c.ccr & DMA_CCR_EN) && !(c.csr & DMA_CSR_SUSPF)) {
                stats_.resets_refused++;
                return;
            }
            c = Channel{};
            return;
        }
        bool starting = !(c.ccr & DMA_CCR_EN) && (value & DMA_CCR_EN);
        // Byte transfers are single beats: a suspend takes effect at once.
        if ((value & DMA_CCR_SUSP) && (c.ccr & DMA_CCR_EN))
            c.csr |= DMA_CSR_SUSPF | DMA_CSR_IDLEF;
        else if (!(value & DMA_CCR_SUSP))
            c.csr &= ~DMA_CSR_SUSPF;
        c.ccr = value;
        if (starting) {
            c.csr &= ~DMA_CSR_IDLEF;
            auto level = levels_.find(c.ctr2 & DMA_CTR2_REQSEL_Msk);
            while (level != levels_.end() && level->second && (c.ccr & DMA_CCR_EN) &&
                   !(c.ccr & DMA_CCR_SUSP) && level->second() && request(level->first)) {
            }
        }
        return;
    }
    if (reg == kCfcr) {
        c.csr &= ~(value & DMA_CFCR_ALL);
        return;
    }
    // The set-up registers only take writes while the channel is idle, as on the part.
    if (c.ccr & DMA_CCR_EN)
        return;
    switch (reg) {
    case kClbar:
        c.clbar = value & DMA_CLBAR_LBA_Msk;
        break;
    case kCtr1:
        c.ctr1 = value;
        break;
    case kCtr2:
        c.ctr2 = value;
        break;
    case kCbr1:
        c.cbr1 = value & DMA_CBR1_BNDT_Msk;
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
        if (!(c.ccr & DMA_CCR_EN) || (c.ccr & DMA_CCR_SUSP) ||
            (c.ctr2 & DMA_CTR2_REQSEL_Msk) != line || c.cbr1 == 0)
            continue;
        // Either end may be memory or a peripheral register: the channel is a bus master.
        uint8_t byte = read_byte(c.csar);
        uint32_t destination = c.cdar;
        // The channel moves on before the write: the peripheral may ask again from inside it.
        if (c.ctr1 & DMA_CTR1_SINC)
            c.csar++;
        if (c.ctr1 & DMA_CTR1_DINC)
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
    c.csr |= DMA_CSR_TCF;
    if (c.cllr &
        (DMA_CLLR_UT1 | DMA_CLLR_UT2 | DMA_CLLR_UB1 | DMA_CLLR_USA | DMA_CLLR_UDA | DMA_CLLR_ULL)) {
        const uint8_t* node = dma_pointer(c.clbar | (c.cllr & DMA_CLLR_LA_Msk));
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
            if (cllr & DMA_CLLR_UT1)
                c.ctr1 = next();
            if (cllr & DMA_CLLR_UT2)
                c.ctr2 = next();
            if (cllr & DMA_CLLR_UB1)
                c.cbr1 = next() & DMA_CBR1_BNDT_Msk;
            if (cllr & DMA_CLLR_USA)
                c.csar = next();
            if (cllr & DMA_CLLR_UDA)
                c.cdar = next();
            c.cllr = (cllr & DMA_CLLR_ULL) ? next() : 0;
        }
    } else {
        c.ccr &= ~DMA_CCR_EN;
        c.csr |= DMA_CSR_IDLEF;
    }
    if (c.ccr & DMA_CCR_TCIE)
        machine_.irq_set_pending(n < 8 ? GPDMA1_Channel0_IRQn + n : GPDMA1_Channel8_IRQn + (n - 8));
}

std::shared_ptr<Gpdma> attach_gpdma1(Machine& machine) {
    // Several parts of a board share the one controller: the first to ask attaches it.
    static Machine* owner = nullptr;
    static std::weak_ptr<Gpdma> attached;
    if (auto model = attached.lock(); model && owner == &machine)
        return model;
    auto model = std::make_shared<Gpdma>(machine);
    attach_word_registers(machine, GPDMA1_BASE, GPDMA_SPAN, model);
    owner = &machine;
    attached = model;
    return model;
}

} // namespace sim
