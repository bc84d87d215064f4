// The power service's requests from other services, one by one, on a board with the charger, its
// battery and a USB-C source: what each does to the charger, the sink and the board's power
// controls, and each reboot mode's way out.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <hal/kova_hal.h>
#include <kova/core/event_flag.h>
#include <kova/core/record.h>
#include <models/gpio_model.h>
#include <models/power_board.h>
#include <models/system_memory.h>

#include "firmware_harness.h"
#include "services/power/power_service/power_i.h"

namespace {

// What the request's handling left for the test to judge.
struct Seen {
    PowerInfo info = {};
    PowerPdInfo pd_info = {};
    bool answered = false;
};

Seen g_seen;

int32_t power_thread(void*) {
    return power_srv_app(nullptr);
}

// Boots the board support and the power service on its own thread, lets USB PD settle on 9 V,
// then sends `msg` with a lock and waits for the answer.
void request(PowerMessage msg) {
    kova_hal_init_early();
    kova_hal_init();
    KovaThread* thread = kova_thread_alloc_ex("PowerSrv", 2048, power_thread, nullptr);
    kova_thread_set_priority(thread, KovaThreadPriorityNormal);
    kova_thread_start(thread);
    Power* power = (Power*)kova_record_open(RECORD_POWER);
    kova_delay_ms(3000);
    msg.lock = kova_event_flag_alloc();
    kova_message_queue_put(power->message_queue, &msg, KovaWaitForever);
    kova_event_flag_wait(msg.lock, 0x1u, KovaFlagWaitAny, KovaWaitForever);
    kova_event_flag_free(msg.lock);
    g_seen.answered = true;
    kova_delay_ms(300); // what the answer set going reaches the models
}

// The board goes last: the models it runs are torn down before it.
struct Outcome {
    std::unique_ptr<test::Board> board = std::make_unique<test::Board>();
    sim::RunResult result;
    std::string log;
    sim::PowerBoard power;
    std::shared_ptr<sim::SystemMemory> sysmem;
    std::vector<std::pair<char, sim::PinDrive>> lines_917; // 'R' reset, 'B' boot mode
    bool reset_requested;
};

std::unique_ptr<Outcome> run(PowerMessage msg, std::optional<test::Halt> halt = std::nullopt) {
    auto out = std::make_unique<Outcome>();
    if (halt)
        out->board->expect_halt(*halt);
    sim::Machine& m = out->board->machine();
    out->power = sim::attach_power_board(m);
    out->sysmem = sim::attach_system_memory(m);
    auto* lines = &out->lines_917;
    sim::gpio(m).observe(0, 4, [lines](sim::PinDrive d) { lines->push_back({'R', d}); });
    sim::gpio(m).observe(2, 7, [lines](sim::PinDrive d) { lines->push_back({'B', d}); });
    g_seen = {};
    out->result = out->board->run([msg] { request(msg); }, 10000);
    out->log = out->board->log();
    out->reset_requested = m.reset_requested();
    return out;
}

PowerMessage message(PowerMessageType type) {
    PowerMessage msg = {};
    msg.type = (uint8_t)type;
    return msg;
}

bool pulled_low(const Outcome& o, char line) {
    for (auto& [l, d] : o.lines_917)
        if (l == line && d == sim::PinDrive::Low)
            return true;
    return false;
}

TEST(PowerRequests, OffAsksTheChargerToSwitchThePowerPathOff) {
    auto o = run(message(PowerMessageTypeOff));
    ASSERT_TRUE(g_seen.answered) << o->log;
    EXPECT_EQ((o->power.charger->reg(0x11) >> 1) & 3u, 2u); // SDRV_CTRL: power off
    EXPECT_EQ(o->power.charger->reg(0x11) & 1u, 1u);        // SDRV_DLY
}

TEST(PowerRequests, GetInfoCopiesTheBatteryState) {
    PowerMessage msg = message(PowerMessageTypeGetInfo);
    msg.power_info = &g_seen.info;
    auto o = run(msg);
    ASSERT_TRUE(g_seen.answered) << o->log;
    EXPECT_GT(g_seen.info.voltage_battery, 2500.0f);
    EXPECT_EQ(g_seen.info.charge_ilim_battery, 1500u);
    EXPECT_EQ(g_seen.info.charge_ilim_usb, 3000u); // the 9 V contract's current
    EXPECT_TRUE(g_seen.info.charge_enabled);
}

TEST(PowerRequests, ChargeEnableWritesTheChargerAndIsReportedBack) {
    static bool enabled = false;
    PowerMessage msg = message(PowerMessageTypeChargeEnable);
    msg.param_bool = &enabled;
    auto o = run(msg);
    ASSERT_TRUE(g_seen.answered) << o->log;
    EXPECT_EQ(o->power.charger->reg(0x0F) & (1u << 5), 0u); // EN_CHG
}

TEST(PowerRequests, SetChargeCurrentWritesTheLimit) {
    static int32_t ma = 1000;
    PowerMessage msg = message(PowerMessageTypeSetChargeCurrent);
    msg.param_int = &ma;
    auto o = run(msg);
    ASSERT_TRUE(g_seen.answered) << o->log;
    EXPECT_EQ((o->power.charger->reg(0x03) << 8) | o->power.charger->reg(0x04), 100u);
}

TEST(PowerRequests, PdGetInfoCopiesTheContractAndCapabilities) {
    PowerMessage msg = message(PowerMessageTypePdGetInfo);
    msg.pd_info = &g_seen.pd_info;
    auto o = run(msg);
    ASSERT_TRUE(g_seen.answered) << o->log;
    EXPECT_EQ(g_seen.pd_info.voltage_set, 9000u) << o->log;
    EXPECT_EQ(g_seen.pd_info.current_max, 3000u);
    EXPECT_EQ(g_seen.pd_info.cc_line, 1u);
    EXPECT_EQ(g_seen.pd_info.cap_id, 2u);
    EXPECT_EQ(g_seen.pd_info.cap_number, 2u);
    EXPECT_EQ(g_seen.pd_info.cap[0].voltage_max, 5000u);
}

TEST(PowerRequests, PdRequestAsksTheSinkForTheVoltage) {
    static int32_t mv = 5000;
    PowerMessage msg = message(PowerMessageTypePdRequest);
    msg.param_int = &mv;
    auto o = run(msg);
    ASSERT_TRUE(g_seen.answered) << o->log;
    EXPECT_TRUE(o->power.source->errors().empty());
    // The 5 V request went out; the 5 V contract with two capabilities then takes the service
    // back to 9 V, as after any 5 V contract.
    EXPECT_NE(
        o->log.find("USB PD Mode: 5.000V 3.000A", o->log.find("USB PD Mode: 9.000V")),
        std::string::npos)
        << o->log;
    ASSERT_EQ(o->power.source->request_objects().size(), 4u);
    EXPECT_EQ(o->power.source->request_objects()[2] >> 28, 1u);
    EXPECT_EQ(o->power.source->request_objects()[3] >> 28, 2u);
}

struct RebootCase {
    const char* name;
    PowerRebootMode mode;
    sim::RunResult result;
    bool reset;        // the microcontroller's reset was requested
    bool reset_917;    // the SiWx917's reset line was pulled low
    bool boot_917;     // its boot-mode line too (its boot loader)
    bool bootloader;   // the DFU boot loader was entered
    const char* crash; // a crash message, or nullptr
    uint8_t sdrv_ctrl; // the charger's power switch afterwards
};

class PowerReboot : public ::testing::TestWithParam<RebootCase> {};

TEST_P(PowerReboot, LeavesTheWayTheModeSays) {
    const RebootCase& c = GetParam();
    PowerMessage msg = message(PowerMessageTypeReboot);
    msg.reboot_mode = c.mode;
    std::optional<test::Halt> halt;
    if (c.result == sim::RunResult::Halted)
        halt = c.crash ? test::Halt::Crash : test::Halt::Stop;
    auto o = run(msg, halt);
    EXPECT_EQ(o->result, c.result) << o->log;
    EXPECT_EQ(o->reset_requested, c.reset);
    EXPECT_EQ(pulled_low(*o, 'R'), c.reset_917);
    EXPECT_EQ(pulled_low(*o, 'B'), c.boot_917);
    EXPECT_EQ(o->sysmem->entered().has_value(), c.bootloader);
    if (c.crash)
        EXPECT_NE(o->log.find(c.crash), std::string::npos) << o->log;
    else
        EXPECT_EQ(o->log.find("CRASH"), std::string::npos) << o->log;
    EXPECT_EQ((o->power.charger->reg(0x11) >> 1) & 3u, c.sdrv_ctrl);
}

using R = sim::RunResult;
INSTANTIATE_TEST_SUITE_P(
    Modes,
    PowerReboot,
    ::testing::Values(
        RebootCase{
            "hardware",
            PowerRebootHardware,
            R::Halted,
            false,
            false,
            false,
            false,
            "Should never happen",
            3},
        RebootCase{"normal", PowerRebootNormal, R::Halted, true, true, false, false, nullptr, 0},
        RebootCase{
            "normal_u5", PowerRebootNormalU5, R::Halted, true, false, false, false, nullptr, 0},
        RebootCase{
            "normal_917",
            PowerRebootNormal917,
            R::Condition,
            false,
            true,
            false,
            false,
            nullptr,
            0},
        RebootCase{"dfu_u5", PowerRebootDfuU5, R::Halted, false, false, false, true, nullptr, 0},
        RebootCase{
            "dfu_917", PowerRebootDfu917, R::Condition, false, true, true, false, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
