#include "power_board.h"

#include "gpio_model.h"

namespace sim {

PowerBoard attach_power_board(Machine& machine, const PowerBoardOptions& options) {
    PowerBoard board;
    board.i2c = attach_i2c1(machine);
    board.charger = attach_bq25798(machine, *board.i2c);
    Gpio& pins = gpio(machine);
    pins.drive_input(kChargerIrqPort, kChargerIrqPin, true);
    board.charger->set_int_observer(
        [&pins](bool level) { pins.drive_input(kChargerIrqPort, kChargerIrqPin, level); });
    board.battery = std::make_shared<Bq25798Battery>(machine, *board.charger, options.battery);
    board.ucpd = attach_ucpd1(machine);
    board.source = std::make_shared<UsbcSource>(machine, *board.ucpd, options.source);
    Bq25798Battery* battery = board.battery.get();
    board.source->set_vbus_observer([battery](uint32_t mv) { battery->set_vbus(mv); });
    if (options.source_line)
        board.source->attach(options.source_line);
    return board;
}

} // namespace sim
