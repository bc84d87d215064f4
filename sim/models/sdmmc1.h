#pragma once
// The SDMMC1 host interface of the simulated board, and the slot a simulated card sits in.
//
// The model serves the SDMMC1 registers (regs/sdmmc.h): the
// command path sends a command to the card and reports its response (or the response time-out
// after 64 card clocks); the data path moves blocks between the card and memory through the
// internal DMA or the receive FIFO; the static flags raise the SDMMC1 interrupt line through
// MASKR. Every step takes the virtual time the bus would: card clock periods from the kernel
// clock, CLKDIV and the bus width the firmware programs, plus the card's own latencies.
//
// It refuses what the part refuses: registers do nothing while the peripheral clock is off,
// nothing moves without bus power and a kernel clock (ICLK from HSI48), the card ignores
// commands in its first 74 clock cycles, and data on a bus whose width, edge mode or clock the
// card is not set up for arrives with a bad CRC.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sdcard/sd_card.h"

namespace sim {

class Machine;

struct SdmmcStats {
    uint64_t data_transfers = 0; // data path starts
    uint64_t bytes_to_host = 0;
    uint64_t bytes_from_host = 0;
    uint64_t misaligned_dma = 0;       // DMA started at an address that is not word aligned
    uint64_t overclocked_commands = 0; // commands sent faster than the card could answer
};

class Sdmmc {
  public:
    explicit Sdmmc(Machine& machine);

    // The card in the slot (nullptr: an empty slot, every command times out).
    void insert(std::shared_ptr<SdCard> card);
    SdCard* card() const { return card_.get(); }

    // The bus as the firmware last set it up.
    uint32_t kernel_clock_hz() const;
    uint32_t card_clock_hz() const;
    unsigned bus_width() const;
    bool ddr() const;
    // Bytes per second the data lines carry at the present clock, width and edge mode.
    uint64_t bus_bytes_per_second() const;
    const SdmmcStats& stats() const { return stats_; }

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

  private:
    bool peripheral_clocked() const;
    bool kernel_clock_running() const;
    bool bus_running() const;
    uint64_t cycles_for_clocks(uint64_t clocks) const;
    uint64_t data_block_clocks(uint32_t bytes) const;
    bool bus_matches_card() const;
    uint32_t status() const;
    void raise(uint32_t flags);
    void update_irq();

    void start_command();
    void finish_command(uint32_t generation);
    void start_data();
    void stop_data();
    void schedule_read_block(bool first);
    void read_block_arrived(uint32_t generation);
    void schedule_write_block();
    void write_block_sent(uint32_t generation);
    void data_timeout(uint32_t generation);
    void data_end(uint32_t generation);
    uint8_t* dma_address() const;

    Machine& machine_;
    std::shared_ptr<SdCard> card_;
    SdmmcStats stats_;

    uint32_t power_ = 0, clkcr_ = 0, argr_ = 0, cmdr_ = 0, respcmd_ = 0, resp_[4] = {};
    uint32_t dtimer_ = 0, dlen_ = 0, dctrl_ = 0, dcount_ = 0, star_ = 0, mask_ = 0;
    uint32_t acktimer_ = 0, idmactrl_ = 0, idmabsize_ = 0, idmabase_ = 0, idmabase_high_ = 0;
    uint32_t idmala_ = 0, idmaba_ = 0;
    uint64_t powered_at_ = 0;
    SdResponse response_; // what the card answered to the command in flight

    bool cpsm_active_ = false;
    uint32_t command_generation_ = 0;
    bool dpsm_active_ = false;
    bool dpsm_armed_ = false; // CMDTRANS given: the data path starts with the response
    uint32_t data_generation_ = 0;
    uint32_t block_size_ = 0;
    uint32_t offset_ = 0; // bytes moved so far
    std::deque<uint8_t> rx_fifo_;
    std::vector<uint8_t> block_; // a block read for the receive FIFO
};

// Attaches an SDMMC1 model with `card` in its slot to the machine's bus. The machine keeps the
// model (and the card) alive; the returned handle is for inspection and card changes.
std::shared_ptr<Sdmmc> attach_sdmmc(Machine& machine, std::shared_ptr<SdCard> card);

} // namespace sim
