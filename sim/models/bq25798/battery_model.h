#pragma once
// A one-cell battery behind the BQ25798 model: it discharges under the device's load when no
// input is present and charges from VBUS through the charger's phases (pre-charge, fast,
// taper, termination) within the charge current and input current limits the firmware wrote.
// Every 100 ms of virtual time it moves its state of charge and puts the results where the part
// reports them: the status bits (VBUS, battery present, charge phase), the flags they raise and
// the ADC registers.

#include <cstdint>
#include <memory>

namespace sim {

class Machine;
class Bq25798;

struct BatteryOptions {
    double capacity_mah = 1500;
    double charge = 0.6;  // state of charge, 0..1
    double load_ma = 250; // what the device draws from its system rail
    double resistance_ohm = 0.15;
    bool present = true;
};

class Bq25798Battery {
  public:
    Bq25798Battery(Machine& machine, Bq25798& charger, BatteryOptions options = {});
    ~Bq25798Battery();

    void set_vbus(uint32_t mv);
    void set_present(bool present);
    void set_load(double ma) { options_.load_ma = ma; }
    double charge() const { return options_.charge; }
    uint32_t vbat_mv() const { return vbat_mv_; }
    int32_t ibat_ma() const { return ibat_ma_; }
    uint8_t phase() const { return phase_; }

  private:
    void step();
    void publish();
    double open_circuit_mv() const;

    Machine& machine_;
    Bq25798& charger_;
    BatteryOptions options_;
    uint32_t vbus_mv_ = 0;
    uint32_t vbat_mv_ = 0;
    int32_t ibat_ma_ = 0;
    uint32_t ibus_ma_ = 0;
    uint8_t phase_ = 0;
    uint64_t event_ = 0;
};

} // namespace sim
