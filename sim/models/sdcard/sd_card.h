#pragma once
// A simulated SD card or eMMC: the card's side of the bus, as the SD physical layer and JEDEC
// eMMC standards describe it. It answers commands according to its state (idle, ready,
// identification, stand-by, transfer, sending, receiving, programming), reports its registers,
// moves 512-byte blocks to and from its block store, is busy while it programs, refuses what a
// real card refuses (an illegal command gets no answer and is reported in the next status), and
// can be given faults. The SDMMC controller model (../sdmmc.h) drives it in virtual time.
//
// Not thread-safe: used on the simulated machine's CPU, or by a test while the machine is paused.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "block_store.h"
#include "sd_misbehaviour.h"
#include "sd_registers.h"

namespace sim {

struct SdCardTiming {
    uint32_t power_up_us = 5000;    // ACMD41 / CMD1 answer "busy" this long after the first one
    uint32_t read_latency_us = 100; // from a read command to the first block
    uint32_t read_gap_us = 2;       // between the blocks of a multiple-block read
    uint32_t write_busy_us = 25;    // programming one block
    uint32_t stop_busy_us = 200;    // programming after CMD12 ends a multiple-block write
    uint32_t switch_busy_us = 500;  // eMMC CMD6
};

struct SdCardOptions {
    SdCardKind kind = SdCardKind::SdV2High;
    // Size of a card kept in memory; with a store the store's size is used. Either is rounded
    // down to what the card's registers can express.
    uint64_t capacity_bytes = 64ull << 20;
    std::shared_ptr<BlockStore> store;
    bool wide_bus = true;   // SD: the SCR offers a 4-bit bus; eMMC: the 4-bit switch is accepted
    bool high_speed = true; // SD: CMD6 high-speed access mode; eMMC: 52 MHz high-speed timing
    bool ddr = true;        // eMMC: dual data rate at 52 MHz
    bool uhs_speed_grade = true; // SD high capacity: the SD status reports a UHS speed grade
    uint16_t rca = 0x59B4;       // the relative address an SD card publishes
    SdCardIdentity identity;
    SdCardTiming timing;
};

enum class SdResponseKind {
    None,  // no answer (the host sees a response time-out)
    Short, // R1, R6, R7: 32 bits and the command index, CRC protected
    Ocr,   // R3: 32 bits, index and CRC fields all ones
    Long,  // R2: 128 bits
};

struct SdResponse {
    SdResponseKind kind = SdResponseKind::None;
    uint8_t index = 0; // the command index field
    uint32_t word = 0;
    std::array<uint32_t, 4> words{}; // R2, bits 127:96 first
    bool bad_crc = false;
};

// Outcome of one data block on the bus.
enum class SdBlock {
    Ok,
    Missing, // the card never starts the block (the host's data timer expires)
    BadCrc,  // the block's CRC fails (read), or the card's CRC status reports an error (write)
};

enum class SdTransfer {
    None,
    Read,  // the card sends blocks
    Write, // the card takes blocks
};

struct SdCardCounters {
    uint64_t commands = 0;                   // every command the card saw, answered or not
    std::map<uint32_t, uint64_t> by_command; // application commands counted as 100 + index
    uint64_t blocks_read = 0;
    uint64_t blocks_written = 0;
};

class SdCard {
  public:
    explicit SdCard(SdCardOptions options);

    SdCardKind kind() const { return options_.kind; }
    // Blocks the card's registers report.
    uint64_t block_count() const { return blocks_; }
    BlockStore& store() { return *store_; }
    const SdCardCounters& counters() const { return counters_; }
    void reset_counters() { counters_ = {}; }
    const SdCardTiming& timing() const { return options_.timing; }

    // ---- faults ---------------------------------------------------------------------------------
    // Reading the block fails inside the card: it never sends it (the host times out).
    void fail_read(uint64_t block) { fail_read_.insert(block); }
    // The card refuses the block with an error CRC status and does not store it.
    void fail_write(uint64_t block) { fail_write_.insert(block); }
    // The block arrives with a bad CRC (a bus fault).
    void corrupt_read(uint64_t block) { corrupt_read_.insert(block); }
    // The card stops answering commands (true) or answers again (false).
    void set_silent(bool silent) { silent_ = silent; }
    // A password-locked card: it accepts only the basic commands, ACMD41 and CMD16.
    void set_locked(bool locked) { locked_ = locked; }
    // After `skip` good ones, the next `times` responses to command `index` arrive with a bad
    // CRC.
    void corrupt_responses(uint8_t index, uint32_t times, uint32_t skip = 0) {
        corrupt_responses_[index] = {skip, times};
    }
    // The registers sent on the data lines (SD status, SCR, switch status, extended CSD) for
    // command `command` (application commands as 100 + index) arrive as `outcome`.
    void fail_register_read(uint32_t command, SdBlock outcome) {
        register_faults_[command] = outcome;
    }
    // Every fault above removed.
    void clear_faults();
    // The first `times` answers to SD CMD3 publish relative address 0.
    void publish_zero_rca(uint32_t times) { zero_rca_answers_ = times; }

    // ---- a misbehaving card ---------------------------------------------------------------------
    // From now on about `per_mille` of the commands get a wrong answer of one of `kinds` (only
    // kinds that fit the command), chosen by the seed; the same seed and the same commands give
    // the same answers. Off (per_mille 0) unless set; clear_faults() does not end it.
    void misbehave(const SdMisbehaviour& misbehaviour) { misbehaviour_ = misbehaviour; }
    // The wrong answers given so far, in order.
    const std::vector<SdMischiefEvent>& mischief() const { return mischief_; }

    // ---- what the card reports, replaced (a card whose registers say what a test wants) -------
    void set_cid(const BitRegister& cid) { cid_ = cid; }
    void set_csd(const BitRegister& csd) { csd_ = csd; }
    // 512 bytes (shorter is padded with zeros).
    void set_ext_csd(std::vector<uint8_t> ext_csd) {
        ext_csd.resize(512, 0);
        ext_csd_ = std::move(ext_csd);
    }

    // ---- the bus, for the controller model ------------------------------------------------------
    // Bus power switched; a card powered up starts in the idle state.
    void power(bool on);
    SdResponse command(uint8_t index, uint32_t argument, uint64_t now);
    SdTransfer transfer() const { return transfer_; }
    // Size of the blocks of the transfer in progress (512, or the size of the register sent).
    uint32_t transfer_block_size() const;
    SdBlock read_block(uint8_t* out, uint32_t size);
    SdBlock write_block(const uint8_t* in, uint32_t size, uint64_t now);
    // The card holds D0 low while it programs.
    bool busy(uint64_t now) const { return now < busy_until_; }
    uint64_t busy_until() const { return busy_until_; }
    // The fastest clock at which the card's outputs are valid in its present mode.
    uint32_t max_clock_hz() const;
    unsigned bus_width() const { return bus_width_; }
    bool ddr() const { return ddr_; }
    // SD: switched to high-speed access mode; eMMC: high-speed timing.
    bool high_speed_mode() const { return high_speed_mode_; }

  private:
    enum class State {
        Idle = 0,
        Ready = 1,
        Ident = 2,
        Standby = 3,
        Transfer = 4,
        Data = 5,
        Receive = 6,
        Program = 7,
        Disconnect = 8,
        Inactive = 9,
    };

    State state(uint64_t now) const;
    void reset();
    SdResponse answer(uint32_t index, uint32_t status_state, bool app);
    SdResponse illegal();
    bool addressed(uint32_t argument) const { return (argument >> 16) == rca_; }
    SdResponse common_command(uint8_t index, uint32_t argument, uint64_t now, bool& handled);
    SdResponse sd_command(uint8_t index, uint32_t argument, uint64_t now, bool app);
    SdResponse mmc_command(uint8_t index, uint32_t argument, uint64_t now);
    SdResponse start_block_transfer(uint8_t index, uint32_t argument, State state);
    SdResponse
    start_register_read(uint8_t index, std::vector<uint8_t> bytes, State state, bool app);
    SdResponse mmc_switch(uint32_t argument, State state, uint64_t now);
    bool powered_up(uint64_t now, uint32_t argument);
    void finish_if_single();
    void misbehave_on(uint8_t index, bool app, State before, uint64_t now, SdResponse& r);
    void apply(SdMischief kind, SdDice& dice, uint64_t now, SdResponse& r);
    uint32_t applicable_mischief(uint8_t index, bool app, const SdResponse& r) const;
    // What the misbehaviour does to the next block of a transfer; Ok when nothing.
    SdBlock block_mischief();

    SdCardOptions options_;
    std::shared_ptr<BlockStore> store_;
    uint64_t blocks_ = 0;
    BitRegister cid_;
    BitRegister csd_;
    std::vector<uint8_t> ext_csd_;

    State state_ = State::Idle;
    bool powered_ = false;
    bool app_cmd_ = false;
    uint16_t rca_ = 0;
    uint32_t pending_errors_ = 0; // card status bits reported with the next answer
    bool power_up_started_ = false;
    uint64_t power_up_at_ = 0;
    uint64_t busy_until_ = 0;
    unsigned bus_width_ = 1;
    bool ddr_ = false;
    bool high_speed_mode_ = false;
    uint32_t block_length_ = 512;

    SdTransfer transfer_ = SdTransfer::None;
    bool multiple_ = false;
    uint64_t next_block_ = 0;
    std::vector<uint8_t> register_data_; // a register being sent instead of blocks

    std::set<uint64_t> fail_read_, fail_write_, corrupt_read_;
    struct ResponseFault {
        uint32_t skip;
        uint32_t times;
    };
    std::map<uint8_t, ResponseFault> corrupt_responses_;
    std::map<uint32_t, SdBlock> register_faults_;
    SdBlock register_outcome_ = SdBlock::Ok;
    bool silent_ = false;
    bool locked_ = false;
    uint32_t zero_rca_answers_ = 0;

    SdMisbehaviour misbehaviour_;
    std::vector<SdMischiefEvent> mischief_;
    bool began_transfer_ = false; // the command in progress started a data transfer
    // Until the card is powered off:
    bool ocr_never_ready_ = false;
    bool endless_busy_ = false;
    bool vanished_ = false;
    // Blocks of the transfer in progress still to go before the fault (-1: none).
    int32_t data_fault_in_ = -1;
    SdBlock data_fault_ = SdBlock::Ok;
    int32_t vanish_in_ = -1;

    SdCardCounters counters_;
};

} // namespace sim
