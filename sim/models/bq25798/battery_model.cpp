#include "battery_model.h"

#include <algorithm>

#include "../../cpu/machine.h"
#include "bq25798_model.h"

namespace sim {

namespace {

constexpr uint64_t kStepCycles = kCpuHz / 10; // 100 ms
constexpr double kStepHours = 0.1 / 3600.0;
// Open-circuit voltage of the cell at 0 %, 10 %, ... 100 %.
constexpr double kOcv[11] = {3000, 3450, 3580, 3660, 3720, 3780, 3850, 3930, 4010, 4100, 4200};
constexpr uint8_t kPhaseNot = 0, kPhasePre = 2, kPhaseFast = 3, kPhaseTaper = 4, kPhaseDone = 7;
constexpr uint64_t kFlagVbatPresent = 1u << 9, kFlagCharge = 1u << 15;

} // namespace

Bq25798Battery::Bq25798Battery(Machine& machine, Bq25798& charger, BatteryOptions options)
    : machine_(machine), charger_(charger), options_(options) {
    step();
}

Bq25798Battery::~Bq25798Battery() {
    if (event_)
        machine_.cancel(event_);
}

double Bq25798Battery::open_circuit_mv() const {
    double x = std::clamp(options_.charge, 0.0, 1.0) * 10.0;
    int i = std::min(9, (int)x);
    return kOcv[i] + (kOcv[i + 1] - kOcv[i]) * (x - i);
}

void Bq25798Battery::set_vbus(uint32_t mv) {
    bool was = vbus_mv_ >= 3500, now = mv >= 3500;
    vbus_mv_ = mv;
    if (was != now)
        charger_.set_vbus_present(now);
    publish();
}

void Bq25798Battery::set_present(bool present) {
    if (present == options_.present)
        return;
    options_.present = present;
    publish();
    charger_.raise_flags(kFlagVbatPresent);
}

void Bq25798Battery::step() {
    bool input = vbus_mv_ >= 3500;
    bool enabled = charger_.reg(0x0F) & (1u << 5); // EN_CHG
    uint32_t ichg_ma = (((uint32_t)charger_.reg(0x03) << 8 | charger_.reg(0x04)) & 0x1FFu) * 10;
    uint32_t iin_ma = (((uint32_t)charger_.reg(0x06) << 8 | charger_.reg(0x07)) & 0x1FFu) * 10;
    double ocv = open_circuit_mv();
    double current = 0; // into the battery
    uint8_t phase = kPhaseNot;
    if (options_.present && input && enabled) {
        // What the input can give the battery once the system is served (90 % efficient).
        double available = iin_ma * (vbus_mv_ / std::max(ocv, 3000.0)) * 0.9 - options_.load_ma;
        double limit = std::min<double>(ichg_ma, std::max(0.0, available));
        if (options_.charge >= 0.999) {
            phase = kPhaseDone;
        } else if (ocv < 3000) {
            phase = kPhasePre;
            current = std::min(limit, 150.0);
        } else if (options_.charge < 0.9) {
            phase = kPhaseFast;
            current = limit;
        } else {
            phase = kPhaseTaper;
            current = limit * (1.0 - options_.charge) * 10.0;
        }
    } else if (options_.present && !input) {
        current = -options_.load_ma;
    }
    if (options_.present) {
        options_.charge += current * kStepHours / options_.capacity_mah;
        options_.charge = std::clamp(options_.charge, 0.0, 1.0);
        vbat_mv_ = (uint32_t)std::max(0.0, ocv + current * options_.resistance_ohm);
    } else {
        vbat_mv_ = 0;
    }
    ibat_ma_ = (int32_t)current;
    ibus_ma_ = input ? (uint32_t)std::max(
                           0.0,
                           (std::max(current, 0.0) + options_.load_ma) * vbat_mv_ /
                               std::max<double>(vbus_mv_, 1) / 0.9)
                     : 0;
    bool phase_changed = phase != phase_;
    phase_ = phase;
    publish();
    if (phase_changed)
        charger_.raise_flags(kFlagCharge);
    event_ = machine_.schedule(kStepCycles, [this] {
        event_ = 0;
        step();
    });
}

void Bq25798Battery::publish() {
    bool input = vbus_mv_ >= 3500;
    uint8_t s0 = (uint8_t)((charger_.reg(0x1B) & ~0x09u) | (input ? 0x09u : 0u)); // VBUS, PG
    uint8_t s1 = (uint8_t)((charger_.reg(0x1C) & 0x1Fu) | (phase_ << 5));
    uint8_t s2 = (uint8_t)((charger_.reg(0x1D) & ~1u) | (options_.present ? 1u : 0u));
    charger_.set_status({s0, s1, s2, charger_.reg(0x1E), charger_.reg(0x1F)});
    Bq25798Readings r;
    r.ibus_ma = (int16_t)ibus_ma_;
    r.ibat_ma = (int16_t)ibat_ma_;
    r.vbus_mv = (uint16_t)vbus_mv_;
    r.vbat_mv = (uint16_t)vbat_mv_;
    r.vsys_mv = (uint16_t)std::max<uint32_t>(vbat_mv_, input ? 3700 : 0);
    r.ts_raw = 512;  // about 50 % of REGN: room temperature
    r.tdie_raw = 60; // 30 degrees Celsius
    charger_.set_readings(r);
}

} // namespace sim
