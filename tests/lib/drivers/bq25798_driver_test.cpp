// The charger driver against the BQ25798 model: the bytes every setter writes, the
// configuration sequence, the part check, the decoding of status, faults, flags and
// measurements, bus failures reported as false, and the range checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <bq25798/bq25798.h>
#include <hal/kova_hal.h>
#include <models/bq25798/bq25798_model.h>
#include <models/i2c_model.h>

#include "board_interrupt.h"
#include "fatal_case.h"
#include "firmware_harness.h"
#include "machine.h"

namespace {

const KovaHalI2cBusHandle* const kHandle = &kova_hal_i2c_handle_1;

using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

Writes writes_of(const sim::Bq25798& charger) {
    Writes out;
    for (const sim::Bq25798Write& w : charger.writes())
        out.emplace_back(w.reg, w.value);
    return out;
}

class Bq25798Driver : public testing::Test {
  protected:
    Bq25798Driver()
        : i2c(sim::attach_i2c1(board.machine())),
          charger(sim::attach_bq25798(board.machine(), *i2c)) {}
    // Runs `body` with the bus up and the charger's handle acquired.
    void run_acquired(std::function<void()> body) {
        ASSERT_EQ(
            board.run([&body] {
                kova_hal_init_early();
                kova_hal_i2c_acquire(kHandle);
                body();
                kova_hal_i2c_release(kHandle);
            }),
            sim::RunResult::Condition)
            << board.log();
    }

    test::Board board;
    std::shared_ptr<sim::I2c> i2c;
    std::shared_ptr<sim::Bq25798> charger;
};

struct SetterCase {
    const char* name;
    uint8_t reg; // register set up before the call (read-modify-write setters)
    uint8_t before;
    bool (*call)();
    Writes writes;
};

class Bq25798Setter : public Bq25798Driver, public testing::WithParamInterface<SetterCase> {};

TEST_P(Bq25798Setter, WritesTheRegisterBytes) {
    static bool ok;
    static bool (*call)();
    call = GetParam().call;
    charger->set_reg(GetParam().reg, GetParam().before);
    run_acquired([] { ok = call(); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(writes_of(*charger), GetParam().writes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    Bq25798Setter,
    testing::Values(
        SetterCase{
            "InputCurrent3300",
            0,
            0x04,
            [] { return bq25798_set_input_current_limit(kHandle, 3300); },
            {{0x06, 0x01}, {0x07, 0x4A}}},
        SetterCase{
            "InputCurrent500",
            0,
            0x04,
            [] { return bq25798_set_input_current_limit(kHandle, 500); },
            {{0x06, 0x00}, {0x07, 0x32}}},
        SetterCase{
            "ChargeCurrent5000",
            0,
            0x04,
            [] { return bq25798_set_charge_current_limit(kHandle, 5000); },
            {{0x03, 0x01}, {0x04, 0xF4}}},
        SetterCase{
            "ChargeCurrent1500",
            0,
            0x04,
            [] { return bq25798_set_charge_current_limit(kHandle, 1500); },
            {{0x03, 0x00}, {0x04, 0x96}}},
        SetterCase{
            "ChargeVoltage4200",
            0,
            0x04,
            [] { return bq25798_set_charge_voltage_limit(kHandle, 4200); },
            {{0x01, 0x01}, {0x02, 0xA4}}},
        SetterCase{
            "AdcOn", 0, 0x04, [] { return bq25798_adc_enable(kHandle, true); }, {{0x2E, 0x80}}},
        SetterCase{
            "AdcOff", 0, 0x04, [] { return bq25798_adc_enable(kHandle, false); }, {{0x2E, 0x00}}},
        SetterCase{"Reset", 0, 0x04, [] { return bq25798_reset(kHandle); }, {{0x09, 0x40}}},
        SetterCase{
            "ChargeOff",
            0x0F,
            0xA2,
            [] { return bq25798_charge_enable(kHandle, false); },
            {{0x0F, 0x82}}},
        SetterCase{
            "ChargeOn",
            0x0F,
            0x82,
            [] { return bq25798_charge_enable(kHandle, true); },
            {{0x0F, 0xA2}}},
        SetterCase{
            "PowerOff",
            0x11,
            0xF8,
            [] { return bq25798_power_switch(kHandle, Bq25798PowerOff); },
            {{0x11, 0xFD}}},
        SetterCase{
            "PowerIdle",
            0x11,
            0x06,
            [] { return bq25798_power_switch(kHandle, Bq25798PowerIdle); },
            {{0x11, 0x01}}},
        SetterCase{
            "PowerShutdown",
            0x11,
            0x00,
            [] { return bq25798_power_switch(kHandle, Bq25798PowerShutdown); },
            {{0x11, 0x03}}},
        SetterCase{
            "PowerReset",
            0x11,
            0x40,
            [] { return bq25798_power_switch(kHandle, Bq25798PowerReset); },
            {{0x11, 0x47}}}),
    [](const testing::TestParamInfo<SetterCase>& info) { return std::string(info.param.name); });

// From the reset values of a one-cell board.
TEST_F(Bq25798Driver, ConfigurationWritesItsSequence) {
    static bool ok;
    run_acquired([] { ok = bq25798_set_cfg(kHandle); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(
        writes_of(*charger),
        (Writes{
            {0x10, 0x88}, // watchdog off, restarted
            {0x28, 0xFE},
            {0x29, 0xFF},
            {0x2A, 0xFF},
            {0x2B, 0xFF},
            {0x2E, 0x80},
            {0x11, 0x00},
            {0x12, 0x10}, // forward PFM off
            {0x14, 0xB4}, // 0x16: external limit off, battery current sensing and ship FET on
            {0x17, 0x72},
            {0x18, 0x34},
            {0x06, 0x00},
            {0x07, 0x32}}));
    EXPECT_EQ(charger->reg(0x10), 0x80); // WD_RST clears itself
}

TEST_F(Bq25798Driver, ResetPutsTheSettingsBack) {
    static bool ok;
    run_acquired([] {
        bq25798_set_cfg(kHandle);
        ok = bq25798_reset(kHandle);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(charger->reg(0x10), 0x85);
    EXPECT_EQ(charger->reg(0x14), 0x16);
    EXPECT_EQ(charger->reg(0x28), 0x00);
    EXPECT_EQ(charger->reg(0x06), 0x01);
    EXPECT_EQ(charger->reg(0x07), 0x2C);
    EXPECT_EQ(charger->reg(0x09), 0x05); // REG_RST reads back 0
}

struct PartCase {
    const char* name;
    uint8_t part_information;
    bool silent;
    bool accepted;
    const char* line;
};

class Bq25798Part : public Bq25798Driver, public testing::WithParamInterface<PartCase> {};

TEST_P(Bq25798Part, InitChecksThePartNumber) {
    static bool ok;
    charger->set_reg(0x48, GetParam().part_information);
    charger->set_silent(GetParam().silent);
    run_acquired([] { ok = bq25798_init(kHandle); });
    EXPECT_EQ(ok, GetParam().accepted);
    EXPECT_NE(
        board.log().find(std::string("[I][bq25798] \033[0m") + GetParam().line + "\r\n"),
        std::string::npos)
        << board.log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    Bq25798Part,
    testing::Values(
        PartCase{"Bq25798Rev1", 0x19, false, true, "ret: 1 pn: 3 rev: 1"},
        PartCase{"OtherPart", 0x08, false, false, "ret: 1 pn: 1 rev: 0"},
        PartCase{"Absent", 0x19, true, false, "ret: 0 pn: 0 rev: 0"}),
    [](const testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

TEST_F(Bq25798Driver, StatusAndFaultFieldsSitWhereThePartPutsThem) {
    static Bq25798ChargerStatus status;
    static Bq25798ChargerFault fault;
    static bool ok[2];
    // VBUS present and power good; VBUS_STAT DCP (3), fast charge (3); battery present, ICO at
    // maximum (2); ADC done; TS cold, VBAT too low for OTG.
    charger->set_status({0x09, 0x66, 0x81, 0x20, 0x18});
    charger->set_fault(0x41, 0x84); // VAC1 and VBUS over-voltage; thermal shutdown, VSYS short
    run_acquired([] {
        ok[0] = bq25798_get_charger_status(kHandle, &status);
        ok[1] = bq25798_get_charger_fault(kHandle, &fault);
    });
    EXPECT_TRUE(ok[0] && ok[1]);
    EXPECT_EQ(status.vbus_present, 1);
    EXPECT_EQ(status.power_good, 1);
    EXPECT_EQ(status.ac1_present, 0);
    EXPECT_EQ(status.vbus_stat, Bq25798ChargerStatusVbusStatDcp);
    EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatFast);
    EXPECT_EQ(status.bc1_2_done_stat, 0);
    EXPECT_EQ(status.vbat_present_stat, 1);
    EXPECT_EQ(status.ico_stat, Bq25798ChargerStatusIcoMaximum);
    EXPECT_EQ(status.adc_done_stat, 1);
    EXPECT_EQ(status.vsys_stat, 0);
    EXPECT_EQ(status.ts_cold_stat, 1);
    EXPECT_EQ(status.vbat_otg_low_stat, 1);
    EXPECT_EQ(status.ts_hot_stat, 0);
    EXPECT_EQ(fault.vac1_ovp, 1);
    EXPECT_EQ(fault.vbus_ovp, 1);
    EXPECT_EQ(fault.vbat_ovp, 0);
    EXPECT_EQ(fault.therm_shut, 1);
    EXPECT_EQ(fault.vsys_short, 1);
    EXPECT_EQ(fault.otg_uvp, 0);
}

// Flags come back in one 32-bit word with register 0x22 in the low byte, and the part clears
// them as they are read.
TEST_F(Bq25798Driver, InterruptFlagsReadOnceThenClear) {
    static uint32_t flags[2];
    static bool ok[2];
    charger->raise_flags(0x0000'0002'2001ull | (1ull << 40));
    run_acquired([] {
        ok[0] = bq25798_get_charger_irq_flags(kHandle, &flags[0]);
        ok[1] = bq25798_get_charger_irq_flags(kHandle, &flags[1]);
    });
    EXPECT_TRUE(ok[0] && ok[1]);
    EXPECT_EQ(flags[0], 0x0002'2001u);
    EXPECT_EQ(flags[1], 0u);
    EXPECT_EQ(charger->reg(0x27), 0x01); // 0x26 and 0x27 are not read by the driver
}

struct AdcCase {
    const char* name;
    sim::Bq25798Readings readings;
    Bq25798AdcValues values;
};

class Bq25798Adc : public Bq25798Driver, public testing::WithParamInterface<AdcCase> {};

TEST_P(Bq25798Adc, MeasurementsConvert) {
    static Bq25798AdcValues values;
    static bool ok;
    charger->set_readings(GetParam().readings);
    run_acquired([] { ok = bq25798_get_adc_values(kHandle, &values); });
    ASSERT_TRUE(ok);
    const Bq25798AdcValues& want = GetParam().values;
    EXPECT_EQ(values.usb_i, want.usb_i);
    EXPECT_EQ(values.bat_i, want.bat_i);
    EXPECT_EQ(values.usb_v, want.usb_v);
    EXPECT_EQ(values.bat_v, want.bat_v);
    EXPECT_EQ(values.sys_v, want.sys_v);
    EXPECT_NEAR(values.temp_bat_pct, want.temp_bat_pct, 1e-3);
    EXPECT_FLOAT_EQ(values.temp_charger, want.temp_charger);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    Bq25798Adc,
    testing::Values(
        AdcCase{
            "Charging",
            {1200, 850, 5050, 3870, 3900, 512, 70},
            {3870, 850, 5050, 1200, 3900, 50.0000256f, 35.0f}},
        AdcCase{
            "DischargingInTheCold",
            {0, -1320, 0, 3512, 3400, 1000, -20},
            {3512, -1320, 0, 0, 3400, 97.6563f, -10.0f}}),
    [](const testing::TestParamInfo<AdcCase>& info) { return std::string(info.param.name); });

// A part that stops answering, or one that holds the clock: every read and read-modify-write
// reports false (the held clock only after the 50 ms limit), and nothing is half-written.
TEST_F(Bq25798Driver, BusFailuresAreReportedAsFalse) {
    static bool silent[6], held, after;
    static uint64_t held_took;
    static Bq25798ChargerStatus status;
    static Bq25798ChargerFault fault;
    static Bq25798AdcValues values;
    static uint32_t flags;
    static sim::Bq25798* model;
    model = charger.get();
    run_acquired([] {
        model->set_silent(true);
        silent[0] = bq25798_get_charger_status(kHandle, &status);
        silent[1] = bq25798_get_charger_fault(kHandle, &fault);
        silent[2] = bq25798_get_charger_irq_flags(kHandle, &flags);
        silent[3] = bq25798_get_adc_values(kHandle, &values);
        silent[4] = bq25798_charge_enable(kHandle, false);
        silent[5] = bq25798_set_cfg(kHandle);
        model->set_silent(false);
        model->set_holding_scl(true);
        uint64_t t0 = sim::Machine::current()->cycles();
        held = bq25798_power_switch(kHandle, Bq25798PowerOff);
        held_took = sim::Machine::current()->cycles() - t0;
        model->set_holding_scl(false);
        after = bq25798_get_charger_status(kHandle, &status);
    });
    for (bool ok : silent)
        EXPECT_FALSE(ok);
    EXPECT_FALSE(held);
    EXPECT_GE(held_took, 50 * sim::kCyclesPerTick);
    EXPECT_LT(held_took, 51 * sim::kCyclesPerTick);
    EXPECT_TRUE(after);
    EXPECT_TRUE(charger->writes().empty());
}

struct RangeCase {
    const char* name;
    void (*call)();
};

class Bq25798Range : public testing::TestWithParam<RangeCase> {};

TEST_P(Bq25798Range, StopsTheSystem) {
    static void (*call)();
    call = GetParam().call;
    test::expect_crash(
        [] {
            kova_hal_init_early();
            kova_hal_i2c_acquire(kHandle);
            call();
        },
        "kova_assert failed");
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    Bq25798Range,
    testing::Values(
        RangeCase{"InputCurrent3301", [] { bq25798_set_input_current_limit(kHandle, 3301); }},
        RangeCase{"ChargeCurrent5001", [] { bq25798_set_charge_current_limit(kHandle, 5001); }},
        RangeCase{"ChargeVoltage4201", [] { bq25798_set_charge_voltage_limit(kHandle, 4201); }},
        RangeCase{"PowerSwitchMode4", [] { bq25798_power_switch(kHandle, (Bq25798PowerSwitch)4); }},
        RangeCase{"NullStatus", [] { bq25798_get_charger_status(kHandle, nullptr); }},
        RangeCase{"NullHandle", [] { bq25798_adc_enable(nullptr, true); }}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

} // namespace
