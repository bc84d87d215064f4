#pragma once
// UCPD1 of the simulated STM32U5 in sink mode, register by register, as the power service uses
// it: the Type-C detectors of CC1 and CC2 with their events, reception and transmission of
// frames byte by byte through RXDR and TXDR at the wire's speed (by the processor, or by GPDMA1
// on request lines 91 and 90 with RXDMAEN and TXDMAEN; a frame that ends while the last one's
// RXMSGEND is still set raises RXOVR in its place and leaves RX_PAYSZR alone), the ordered sets the
// receiver is told to accept, Hard Reset sent and received, and the interrupt on the NVIC.
//
// The partner (the USB-C source model) sets the voltage state it presents on each CC line
// (set_cc) and hands over frames (deliver, hard_reset); the model hands the board's frames to the
// partner when they end on the wire. What the part would refuse is counted in stats().

#include <cstdint>
#include <memory>

#include "pd_wire.h"

namespace sim {

class Gpdma;
class Machine;

struct UcpdStats {
    uint64_t frames_received = 0;       // frames that reached RXMSGEND
    uint64_t frames_ignored = 0;        // frames on a line or ordered set the receiver did not take
    uint64_t frames_unacknowledged = 0; // frames that ended while RXMSGEND was still set (RXOVR)
    uint64_t overruns = 0;              // bytes lost because RXDR was not read in time
    uint64_t frames_sent = 0;           // TXMSGSENT
    uint64_t underruns = 0;             // TXDR empty when a byte was due
    uint64_t discarded = 0;             // TXMSGDISC
    uint64_t hard_resets_sent = 0;      // HRSTSENT
    uint64_t send_while_busy = 0;       // TXSEND while a frame was going out (ignored)
    uint64_t locked_writes = 0;         // CFGR1 fields written while UCPDEN was set
};

class Ucpd {
  public:
    // With a DMA controller, RXDMAEN and TXDMAEN ask it for every byte on the UCPD1 request
    // lines, as the part does.
    Ucpd(Machine& machine, std::shared_ptr<Gpdma> dma);
    ~Ucpd();
    Ucpd(const Ucpd&) = delete;
    Ucpd& operator=(const Ucpd&) = delete;

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

    void connect(PdPartner* partner) { partner_ = partner; }
    // The states (0 open, 1 Rp default, 2 Rp 1.5 A, 3 Rp 3.0 A) the partner presents on CC1 and
    // CC2, and the line its frames travel on (0 none).
    void set_cc(uint8_t cc1, uint8_t cc2, unsigned frame_line);
    void deliver(const PdFrame& frame);
    void hard_reset();

    // Whether the receiver is on and listening on `line` (1 or 2).
    bool listening_on(unsigned line) const;
    bool busy() const; // a frame is on the wire in either direction
    const UcpdStats& stats() const { return stats_; }

  private:
    bool clocked() const;
    uint8_t visible_state(unsigned line) const;
    void evaluate_detectors();
    void set_flags(uint32_t flags);
    void update_irq();
    void start_transmit();
    void transmit_byte_due();
    void end_transmit();
    void receive_byte(uint8_t byte);

    Machine& machine_;
    std::shared_ptr<Gpdma> dma_;
    PdPartner* partner_ = nullptr;
    uint32_t cfgr1_ = 0, cfgr2_ = 0, cfgr3_ = 0, cr_ = 0, imr_ = 0, sr_ = 0;
    uint32_t tx_ordset_ = 0, tx_paysz_ = 0, rx_ordset_ = 0, rx_paysz_ = 0;
    uint8_t rxdr_ = 0;
    uint8_t cc_[2] = {0, 0};
    int latched_[2] = {-1, -1}; // the state each detector last reported; -1 after enabling
    unsigned frame_line_ = 0;
    // Reception in progress.
    uint64_t rx_end_cycle_ = 0;
    uint64_t rx_gen_ = 0; // bumped when the receiver drops what it was receiving
    uint32_t rx_count_ = 0;
    // Transmission in progress.
    bool tx_active_ = false;
    uint32_t tx_written_ = 0;
    PdFrame tx_frame_;
    uint64_t tx_start_cycle_ = 0;
    uint64_t tx_gen_ = 0;
    UcpdStats stats_;
};

// UCPD1 on the machine's bus (tests and the board assembly call it).
std::shared_ptr<Ucpd> attach_ucpd1(Machine& machine);

} // namespace sim
