#pragma once
// I2C1 of the simulated STM32U5 as a bus controller, with the devices on its bus.
//
// The model serves the I2C registers (regs/i2c.h) in controller mode:
// START with the address, direction and NBYTES of CR2 (7-bit and 10-bit addressing, the 10-bit
// read header), bytes moved through TXDR/RXDR with TXIS and RXNE, RELOAD (TCR, then a new
// NBYTES goes on without a start), AUTOEND (a stop after the count) or TC (the bus held for a
// repeated start or a STOP request), NACKF with the automatic stop after a refused address or
// byte, STOPF, BUSY from start to stop, ARLO, the TXDR flush through ISR.TXE and the software
// reset by clearing PE. Every phase takes the bus time TIMINGR gives: one SCL period is
// (SCLL + 1 + SCLH + 1) prescaled kernel clock periods plus the synchronisation delay of both
// edges (three kernel clocks, the digital filter and 100 ns of analog filter each); a byte with
// its acknowledge takes nine periods, a start and a stop one period each.
//
// It refuses what the part refuses: registers read 0 and ignore writes while the bus clock is
// off, nothing moves without a kernel clock, TIMINGR and the filters keep their value when
// written with PE set (counted in stats), and a transfer whose pins are not routed to the
// controller (PB6/PB7 in alternate function 4) reaches no device, so its address is refused.
// Not modelled: target mode, interrupts and DMA requests, SMBus, TIMEOUTR, PEC, wake-up.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace sim {

class Machine;

// A device on the bus, as the controller meets it. Calls come on the machine's clock, at the
// end of the bus phase they describe.
class I2cTarget {
  public:
    virtual ~I2cTarget() = default;
    // A start (or repeated start) with this device's address; true acknowledges it.
    virtual bool i2c_address(bool read) = 0;
    // A byte the controller sent; true acknowledges it.
    virtual bool i2c_write(uint8_t byte) = 0;
    // The next byte the controller clocks in.
    virtual uint8_t i2c_read() = 0;
    // A stop condition (or the controller letting go of the bus) ended the transaction.
    virtual void i2c_stop() = 0;
};

// One count the controller was given: at a start, or to go on after a reload.
struct I2cChunk {
    uint32_t nbytes;
    bool start; // false: a reload continuation
    bool read;
    bool reload;
    bool autoend;
};

struct I2cStats {
    uint64_t starts = 0; // start and repeated-start conditions
    uint64_t stops = 0;
    uint64_t bytes_written = 0; // acknowledged or not
    uint64_t bytes_read = 0;
    uint64_t address_nacks = 0;
    uint64_t data_nacks = 0;
    uint64_t arbitration_losses = 0;
    uint64_t resets = 0;              // PE cleared while a transfer was under way
    uint64_t unrouted_transfers = 0;  // a start with SCL/SDA not on the controller
    uint64_t push_pull_transfers = 0; // a start with a pin not in open-drain mode
    uint64_t locked_writes = 0;       // TIMINGR or a filter written with PE set
};

class I2c {
  public:
    explicit I2c(Machine& machine);

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

    // A device answering at a 7-bit address (one per address; nullptr removes it). A missing
    // device refuses its address, as nobody pulls SDA low.
    void attach_target(uint8_t address7, std::shared_ptr<I2cTarget> target);

    // Something on the bus holds SCL low: the controller's clock stops where it is and goes on
    // when it is let go.
    void hold_scl(bool held);
    bool scl_held() const { return scl_held_; }
    // Another controller wins the arbitration of the next address phase.
    void lose_next_arbitration() { lose_arbitration_ = true; }

    // The kernel clock and the SCL rate from TIMINGR and the filters (0 without a clock).
    uint64_t kernel_clock_hz() const;
    double scl_hz() const;
    const I2cStats& stats() const { return stats_; }
    // Every count programmed so far, in order.
    const std::vector<I2cChunk>& chunks() const { return chunks_; }

  private:
    enum class Phase { Idle, Start, Address, Data, Hold, Stop, Lost };

    bool clocked() const;
    bool pins_routed() const;
    bool pins_open_drain() const;
    double period_cycles() const;
    uint64_t cycles_for(double periods) const;
    uint32_t status() const;

    void write_cr1(uint32_t value);
    void write_cr2(uint32_t value);
    void write_txdr(uint32_t value);
    uint32_t read_rxdr();
    void software_reset();

    // Runs `then` after `periods` SCL periods of bus time, or once SCL is let go if it is held.
    void after(double periods, std::function<void()> then);
    void record_chunk(bool start);
    void begin_start();
    void address_done();
    void next_byte();
    void byte_sent();
    void byte_received();
    void deliver(uint8_t byte);
    void count_done();
    void begin_stop();
    void stop_done();

    Machine& machine_;
    std::map<uint8_t, std::shared_ptr<I2cTarget>> targets_;
    I2cTarget* addressed_ = nullptr; // the device that acknowledged the present transfer
    I2cStats stats_;
    std::vector<I2cChunk> chunks_;

    uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, timingr_ = 0, timeoutr_ = 0, autocr_ = 0;
    bool txe_ = true, txis_ = false, rxne_ = false, nackf_ = false, stopf_ = false;
    bool tc_ = false, tcr_ = false, berr_ = false, arlo_ = false, busy_ = false;
    uint8_t txdr_ = 0, rxdr_ = 0;

    Phase phase_ = Phase::Idle;
    bool reading_ = false;
    uint32_t nbytes_ = 0;    // the count in force
    uint32_t started_ = 0;   // bytes of this count begun (writes) or finished (reads)
    bool shifting_ = false;  // a byte is on the wire
    bool held_byte_ = false; // a received byte waits for RXDR to be read
    uint8_t held_value_ = 0;
    uint8_t shift_ = 0;

    bool scl_held_ = false;
    bool lose_arbitration_ = false;
    std::function<void()> stalled_; // the phase end that waits for SCL
    double stalled_periods_ = 0;
    uint64_t event_ = 0;
    uint32_t generation_ = 0; // phase ends of an earlier transfer are stale
};

// Attaches an I2C1 model to the machine's bus. The machine keeps it alive; the handle is for
// attaching devices, faults and inspection.
std::shared_ptr<I2c> attach_i2c1(Machine& machine);

} // namespace sim
