#include "bq25798_model.h"

#include "../../cpu/machine.h"

namespace sim {

namespace {

// Reset values of the settings on a one-cell board (the PROG pin's choice): minimum system
// voltage 3.5 V, charge voltage 4.2 V, charge current 2 A, input limits 3.6 V / 3 A, the
// watchdog at 40 s, charging, termination and automatic input detection on.
struct ResetValue {
    uint8_t reg;
    uint8_t value;
};
constexpr ResetValue kResetValues[] = {
    {0x00, 0x04}, {0x01, 0x01}, {0x02, 0xA4}, {0x03, 0x00}, {0x04, 0xC8}, {0x05, 0x24},
    {0x06, 0x01}, {0x07, 0x2C}, {0x08, 0xC3}, {0x09, 0x05}, {0x0A, 0x23}, {0x0B, 0x00},
    {0x0C, 0xDC}, {0x0D, 0x4B}, {0x0E, 0x3D}, {0x0F, 0xA2}, {0x10, 0x85}, {0x11, 0x40},
    {0x12, 0x00}, {0x13, 0x00}, {0x14, 0x16}, {0x15, 0xAA}, {0x16, 0xC0}, {0x17, 0x7A},
    {0x18, 0x54}, {0x2E, 0x30}, {0x48, 0x19},
};

constexpr uint8_t kTerminationControl = 0x09, kRegRst = 1u << 6;
constexpr uint8_t kChargerControl1 = 0x10, kWdRst = 1u << 3;
constexpr uint8_t kStatus0 = 0x1B, kFault0 = 0x20, kFlag0 = 0x22, kFlagEnd = 0x28;
constexpr uint8_t kMask0 = 0x28;
constexpr uint8_t kAdcFirst = 0x31, kAdcEnd = 0x43, kPartInformation = 0x48;
constexpr uint64_t kIntPulseCycles = 256 * (kCpuHz / 1'000'000);

// Settings the host may write: everything below the status registers, the masks and controls
// from 0x28 to 0x30, and the D+/D- driver registers.
bool writable(uint8_t reg) {
    return reg < kStatus0 || (reg >= kMask0 && reg < kAdcFirst) ||
           (reg >= kAdcEnd && reg < kPartInformation);
}

} // namespace

Bq25798::Bq25798(Machine& machine, I2c& bus) : machine_(machine), bus_(bus) {
    reset_registers();
}

void Bq25798::reset_registers() {
    for (uint8_t r = 0; r < kBq25798RegisterCount; r++) {
        if (writable(r))
            regs_[r] = 0;
    }
    for (const ResetValue& v : kResetValues)
        regs_[v.reg] = v.value;
}

uint8_t Bq25798::reg(uint8_t address) const {
    return address < kBq25798RegisterCount ? regs_[address] : 0;
}

void Bq25798::set_reg(uint8_t address, uint8_t value) {
    if (address < kBq25798RegisterCount)
        regs_[address] = value;
}

void Bq25798::set_status(const uint8_t (&status)[5]) {
    for (unsigned i = 0; i < 5; i++)
        regs_[kStatus0 + i] = status[i];
}

void Bq25798::set_fault(uint8_t fault0, uint8_t fault1) {
    regs_[kFault0] = fault0;
    regs_[kFault0 + 1] = fault1;
}

void Bq25798::raise_flags(uint64_t flags) {
    bool interrupt = false;
    for (unsigned i = 0; i < kFlagEnd - kFlag0; i++) {
        uint8_t bits = (uint8_t)(flags >> (8 * i));
        regs_[kFlag0 + i] |= bits;
        if (bits & ~regs_[kMask0 + i])
            interrupt = true;
    }
    if (!interrupt)
        return;
    // A new pulse while one is under way just makes it last longer.
    if (int_event_)
        machine_.cancel(int_event_);
    if (int_level_)
        int_pulses_++;
    set_int(false);
    int_event_ = machine_.schedule(kIntPulseCycles, [this] {
        int_event_ = 0;
        set_int(true);
    });
}

void Bq25798::set_vbus_present(bool present) {
    regs_[kStatus0] = (uint8_t)((regs_[kStatus0] & ~1u) | (present ? 1u : 0u));
    raise_flags(1);
}

void Bq25798::set_readings(const Bq25798Readings& r) {
    auto put = [this](uint8_t reg, uint16_t value) {
        regs_[reg] = (uint8_t)(value >> 8);
        regs_[reg + 1] = (uint8_t)value;
    };
    put(0x31, (uint16_t)r.ibus_ma);
    put(0x33, (uint16_t)r.ibat_ma);
    put(0x35, r.vbus_mv);
    put(0x3B, r.vbat_mv);
    put(0x3D, r.vsys_mv);
    put(0x3F, r.ts_raw);
    put(0x41, (uint16_t)r.tdie_raw);
}

void Bq25798::set_int(bool level) {
    if (level == int_level_)
        return;
    int_level_ = level;
    if (int_observer_)
        int_observer_(level);
}

// ---- the I2C side
// --------------------------------------------------------------------------------

bool Bq25798::i2c_address(bool read) {
    if (silent_)
        return false;
    expect_pointer_ = !read;
    return true;
}

bool Bq25798::i2c_write(uint8_t byte) {
    if (expect_pointer_) {
        pointer_ = byte;
        expect_pointer_ = false;
        return true;
    }
    uint8_t reg = pointer_++;
    if (reg >= kBq25798RegisterCount)
        return true; // beyond the map: acknowledged and dropped, as the part does
    writes_.push_back({reg, byte});
    if (!writable(reg))
        return true;
    if (reg == kTerminationControl && (byte & kRegRst)) {
        reset_registers();
        return true;
    }
    if (reg == kChargerControl1)
        byte &= (uint8_t)~kWdRst; // the watchdog restart clears itself
    regs_[reg] = byte;
    return true;
}

uint8_t Bq25798::i2c_read() {
    uint8_t reg = pointer_++;
    if (reg >= kBq25798RegisterCount)
        return 0;
    uint8_t value = regs_[reg];
    if (reg >= kFlag0 && reg < kFlagEnd)
        regs_[reg] = 0;
    return value;
}

void Bq25798::i2c_stop() {
    expect_pointer_ = false;
}

std::shared_ptr<Bq25798> attach_bq25798(Machine& machine, I2c& bus) {
    auto charger = std::make_shared<Bq25798>(machine, bus);
    bus.attach_target(kBq25798Address, charger);
    return charger;
}

} // namespace sim
