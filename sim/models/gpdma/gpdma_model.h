#pragma once
// GPDMA1 of the simulated STM32U5: sixteen channels moving bytes between memory and peripheral
// registers, one byte per request of the channel's request line, with linked-list refills.
//
// A channel runs while CCR.EN is set and CCR.SUSP is clear (a suspend sets CSR.SUSPF at once).
// Each request of its line (a peripheral model calling request()) moves one byte from CSAR
// (incrementing with CTR1.SINC) to CDAR (incrementing with CTR1.DINC); an address that is a DMA
// handle is memory, any other goes over the bus (a peripheral register); CBR1 counts down. At the
// end of a block CSR.TCF is set (and the channel's interrupt raised with CCR.TCIE); then, when CLLR
// names a next node, the channel loads the node's words (CTR1, CTR2, CBR1, CSAR, CDAR, CLLR, each
// only if its update bit is set, from CLBAR's upper half and LA) and goes on; without one it goes
// idle (EN cleared, IDLEF set). CCR.RESET works only on a channel that is idle or suspended, as
// on the part, and is ignored otherwise. Memory addresses are the handles kova_sim_dma_address()
// gave the firmware. Not modelled: widths other than bytes, bursts, 2D, triggers, priorities
// between channels.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace sim {

class Machine;

struct GpdmaStats {
    uint64_t bytes = 0;
    uint64_t blocks = 0;
    uint64_t node_loads = 0;
    uint64_t requests_unserved = 0; // a request with no enabled channel on its line
    uint64_t resets_refused = 0;    // CCR.RESET written while the channel ran unsuspended
};

class Gpdma {
  public:
    explicit Gpdma(Machine& machine);

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

    // A peripheral asks for one byte on `line`; true when a channel moved one.
    bool request(uint32_t line);
    // A request line that stays asserted while `pending` says so (a FIFO with room): a channel
    // enabled on it is served at once, as the part sees a level request. An empty `pending`
    // withdraws the line (its peripheral is gone).
    void set_level_request(uint32_t line, std::function<bool()> pending);
    bool channel_enabled(unsigned channel) const { return channels_[channel].ccr & 1u; }
    const GpdmaStats& stats() const { return stats_; }

  private:
    struct Channel {
        uint32_t clbar = 0, csr = 1, ccr = 0, ctr1 = 0, ctr2 = 0, cbr1 = 0, csar = 0, cdar = 0,
                 cllr = 0;
    };
    void block_done(unsigned n);
    bool clocked() const;
    uint8_t read_byte(uint32_t address);
    void write_byte(uint32_t address, uint8_t byte);

    Machine& machine_;
    std::array<Channel, 16> channels_{};
    std::map<uint32_t, std::function<bool()>> levels_;
    GpdmaStats stats_;
};

// The host pointer of a DMA address handle (nullptr for one never handed out).
uint8_t* dma_pointer(uint32_t address);

// GPDMA1 on the machine's bus; every caller for the same machine gets the same controller.
std::shared_ptr<Gpdma> attach_gpdma1(Machine& machine);

} // namespace sim
