#pragma once
// A TI BQ25798 charger on the simulated I2C bus (7-bit address 0x6B), as the firmware meets it:
// a register file of 0x49 bytes with the reset values of a one-cell board, written and read
// with the part's automatic address increment; status, fault and flag registers a test sets;
// ADC result registers a test fills; and the interrupt output.
//
// - Writes reach the writable registers only (status, flag and ADC results are read-only);
//   every write the firmware makes is recorded in order for inspection. REG_RST (0x09 bit 6)
//   puts every setting back to its reset value; REG_RST and WD_RST read back as 0.
// - Flag registers 0x22 to 0x27 clear as they are read over I2C.
// - A flag raised while its mask bit (registers 0x28 to 0x2D) is clear pulls INT low for
//   256 us. INT is a line with a change observer: the board wires it to the charger's interrupt
//   pin (`gpio_bq25798_irq`) of the GPIO model.
// - Faults: the part stops answering (it refuses its address, as if absent), or it holds SCL
//   low (a hung part: every transfer on the bus stalls until it lets go).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "../i2c_model.h"

namespace sim {

class Machine;

constexpr uint8_t kBq25798Address = 0x6B;
constexpr uint8_t kBq25798RegisterCount = 0x49;

struct Bq25798Write {
    uint8_t reg;
    uint8_t value;
};

// ADC results in the units the part reports (16 bits, most significant byte first on the bus).
struct Bq25798Readings {
    int16_t ibus_ma = 0;
    int16_t ibat_ma = 0; // positive into the battery
    uint16_t vbus_mv = 0;
    uint16_t vbat_mv = 0;
    uint16_t vsys_mv = 0;
    uint16_t ts_raw = 0;  // 0.0976563 % of REGN per count
    int16_t tdie_raw = 0; // 0.5 degrees Celsius per count
};

class Bq25798 : public I2cTarget {
  public:
    Bq25798(Machine& machine, I2c& bus);

    // The register file as it stands (no read side effects), and a test's way to set any byte.
    uint8_t reg(uint8_t address) const;
    void set_reg(uint8_t address, uint8_t value);
    // Every register write of the firmware, in order; and forgetting them.
    const std::vector<Bq25798Write>& writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

    // Status (0x1B..0x1F) and fault (0x20, 0x21) registers, byte by byte from the first.
    void set_status(const uint8_t (&status)[5]);
    void set_fault(uint8_t fault0, uint8_t fault1);
    // Raises flags: `flags` bit 0 is bit 0 of register 0x22, bit 40 is bit 0 of 0x27. A flag
    // that is not masked pulses INT.
    void raise_flags(uint64_t flags);
    // VBUS plugged in or out: the status bit, and its flag (VBUS_PRESENT_FLAG) raised.
    void set_vbus_present(bool present);
    void set_readings(const Bq25798Readings& readings);

    // The INT output: true while released (high). The observer sees every change.
    bool int_level() const { return int_level_; }
    void set_int_observer(std::function<void(bool level)> observer) {
        int_observer_ = std::move(observer);
    }
    uint64_t int_pulses() const { return int_pulses_; }

    // Faults.
    void set_silent(bool silent) { silent_ = silent; }
    void set_holding_scl(bool held) { bus_.hold_scl(held); }

    // I2cTarget.
    bool i2c_address(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override;

  private:
    void reset_registers();
    void set_int(bool level);

    Machine& machine_;
    I2c& bus_;
    uint8_t regs_[kBq25798RegisterCount] = {};
    std::vector<Bq25798Write> writes_;
    uint8_t pointer_ = 0;
    bool expect_pointer_ = false; // the first byte of a write sets the register address
    bool silent_ = false;
    bool int_level_ = true;
    uint64_t int_pulses_ = 0;
    uint64_t int_event_ = 0;
    std::function<void(bool)> int_observer_;
};

// A charger on `bus` at 0x6B. The bus keeps it alive; the handle is for tests.
std::shared_ptr<Bq25798> attach_bq25798(Machine& machine, I2c& bus);

} // namespace sim
