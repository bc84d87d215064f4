#pragma once
// The power side of the simulated board, assembled in one place: I2C1 with the BQ25798 and its
// battery, the charger's INT wired to its interrupt pin (PE13, falling edge on EXTI line 13),
// UCPD1 and a USB-C source on the other end of the CC wire whose VBUS feeds the charger.
// vornish-sim and the boot tests call it; tests that build their own bus do not.

#include <memory>

#include "bq25798/battery_model.h"
#include "bq25798/bq25798_model.h"
#include "i2c_model.h"
#include "ucpd/ucpd_model.h"
#include "ucpd/usbc_source.h"

namespace sim {

struct PowerBoardOptions {
    BatteryOptions battery;
    UsbcSourceOptions source;
    unsigned source_line = 1; // the CC line the source is plugged on at power-up; 0 unplugged
};

struct PowerBoard {
    std::shared_ptr<I2c> i2c;
    std::shared_ptr<Bq25798> charger;
    std::shared_ptr<Bq25798Battery> battery;
    std::shared_ptr<Ucpd> ucpd;
    std::shared_ptr<UsbcSource> source;
};

// The charger's interrupt pin: port E (index 4), pin 13.
constexpr unsigned kChargerIrqPort = 4, kChargerIrqPin = 13;

PowerBoard attach_power_board(Machine& machine, const PowerBoardOptions& options = {});

} // namespace sim
