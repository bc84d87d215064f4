// Whole boots of the firmware with the charger, its battery and a USB-C source on the board: the
// power service negotiates 9 V and tracks the battery; the source model judges every frame the
// sink sends, and a hostile source or a failing charger leaves the service running with no
// contract claimed that it does not have.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "firmware_harness.h"
#include "hal/nvm/kova_hal_nvm.h"

namespace {

std::string source_trace(const sim::UsbcSource& source) {
    std::string out;
    for (const auto& e : source.events())
        out += std::to_string(e.cycle / sim::kCyclesPerTick) + " " + e.what + "\n";
    return out;
}

size_t count(const std::string& log, const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
        n++;
    return n;
}

// A board whose persistent record has the Debug flag set, so that the service's debug lines
// (battery state transitions, CC changes, requests) show in the log.
class PowerBoot : public ::testing::Test {
  protected:
    PowerBoot() {
        char name[] = "/tmp/power_boot_bkpsram_XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        path_ = name;
        {
            test::Board setup(options());
            setup.run([] {
                kova_hal_nvm_init_early();
                kova_hal_nvm_set_flag(KovaHalNvmFlagDebug);
            });
        }
        board_ = std::make_unique<test::Board>(options());
    }
    ~PowerBoot() override {
        board_.reset(); // it saves the backup SRAM as it goes
        unlink(path_.c_str());
    }

    sim::MachineOptions options() const {
        sim::MachineOptions o;
        o.bkpsram_file = path_;
        return o;
    }

    void expect_source_content(const sim::PowerBoard& power) {
        const sim::UcpdStats& st = power.ucpd->stats();
        EXPECT_TRUE(power.source->errors().empty()) << source_trace(*power.source);
        EXPECT_EQ(st.discarded + st.underruns + st.overruns + st.send_while_busy, 0u)
            << "discarded " << st.discarded << " underruns " << st.underruns << " overruns "
            << st.overruns << " busy " << st.send_while_busy;
    }

    std::string path_;
    std::unique_ptr<test::Board> board_;
};

TEST_F(PowerBoot, NegotiatesNineVoltsAndTracksADischargingBattery) {
    sim::PowerBoardOptions o;
    o.battery.charge = 0.2; // about 3.6 V at rest
    o.battery.load_ma = 1500;
    o.battery.capacity_mah = 300;
    sim::PowerBoard& power = board_->attach_power(o);
    board_->boot_main(4000);
    const std::string& log = board_->log();
    expect_source_content(power);
    EXPECT_EQ(power.source->contract().voltage_mv, 9000u) << source_trace(*power.source) << log;
    EXPECT_EQ(power.source->ps_rdy_count(), 2u);
    EXPECT_NE(log.find("USB PD Mode: 9.000V 3.000A"), std::string::npos) << log;
    EXPECT_EQ(count(log, "USB PD Mode: 9.000V"), 1u);
    // The 9 V request went out once, for the second capability.
    ASSERT_EQ(power.source->request_objects().size(), 2u);
    EXPECT_EQ(power.source->request_objects()[1] >> 28, 2u);

    // Unplugged: the battery carries the load and runs down through Low to Critical.
    power.source->detach();
    board_->run_more(5 * 60 * 1000);
    const std::string& after = board_->log();
    EXPECT_NE(after.find("Battery state transition: Normal -> Low"), std::string::npos) << after;
    EXPECT_NE(after.find("Battery state transition: Low -> Critical"), std::string::npos) << after;
    EXPECT_NE(after.find("CC change line:0 level:0"), std::string::npos);
    EXPECT_NE(after.find("USB PD Mode: 5.000V 0.500A"), std::string::npos);
    EXPECT_EQ(after.find("kova_check failed"), std::string::npos) << after;
    EXPECT_LT(power.battery->charge(), 0.05);
}

TEST_F(PowerBoot, PpsSourceGetsAFixedContractAndCapsOverThreeAmps) {
    sim::PowerBoardOptions o;
    // A 5 A fixed object (raw 500) and a PPS object with raw current 127 (6.35 A).
    o.source.pdos = {
        sim::pd_pdo_fixed(5000, 5000),
        sim::pd_pdo_fixed(9000, 3000),
        sim::pd_pdo_pps(3300, 11000, 6350)};
    sim::PowerBoard& power = board_->attach_power(o);
    board_->boot_main(4000);
    const std::string& log = board_->log();
    expect_source_content(power);
    EXPECT_NE(log.find("[1] fixed 5.000V 3.000A"), std::string::npos) << log;
    EXPECT_NE(log.find("[3] PPS 3.300-11.000V 3.000A"), std::string::npos) << log;
    EXPECT_EQ(power.source->contract().voltage_mv, 9000u);
    EXPECT_FALSE(power.source->contract().pps);
}

TEST_F(PowerBoot, RejectFromARevisionThreeSourceIsAnsweredWithNotSupported) {
    sim::PowerBoard& power = board_->attach_power({});
    board_->boot_main(4000);
    power.source->send_message(4); // Reject, out of the blue
    board_->run_more(100);
    const std::string& log = board_->log();
    EXPECT_NE(log.find("Unsupported control msg 4"), std::string::npos) << log;
    EXPECT_EQ(power.source->received(16), 1u) << source_trace(*power.source);
    expect_source_content(power);
    EXPECT_EQ(power.source->contract().voltage_mv, 9000u);
}

TEST_F(PowerBoot, RevisionTwoSourceGetsRejectForAnUnsupportedMessage) {
    sim::PowerBoardOptions o;
    o.source.revision = 1;
    sim::PowerBoard& power = board_->attach_power(o);
    board_->boot_main(4000);
    power.source->send_message(12); // Wait
    board_->run_more(100);
    EXPECT_EQ(power.source->received(4), 1u) << source_trace(*power.source);
    expect_source_content(power);
}

TEST_F(PowerBoot, BadFramesAreErrorsAndChangeNothing) {
    sim::PowerBoard& power = board_->attach_power({});
    board_->boot_main(4000);
    ASSERT_EQ(power.source->contract().voltage_mv, 9000u);
    // Source_Capabilities with one 20 V object: a wrong CRC, a frame cut short, and a header
    // that promises seven objects but carries one (with a right CRC).
    std::vector<uint8_t> caps = {0xA1, 0x11, 0x2C, 0x91, 0x01, 0x00};
    power.source->send_raw(caps, false);
    board_->run_more(50);
    power.source->send_raw(caps, true, 4);
    board_->run_more(50);
    std::vector<uint8_t> lying = caps;
    lying[1] = 0x71;
    power.source->send_raw(lying, true);
    board_->run_more(50);
    const std::string& log = board_->log();
    EXPECT_EQ(count(log, "Rx error"), 3u) << log;
    EXPECT_EQ(count(log, "USB PD Mode:"), 3u) << log; // passive, 5 V, 9 V: nothing since
    EXPECT_EQ(power.source->requests(), 2u);
}

TEST_F(PowerBoot, BothCcLinesPulledUpIsDetached) {
    sim::PowerBoard& power = board_->attach_power({});
    board_->boot_main(4000);
    power.source->set_cc_raw(3, 3, 1);
    board_->run_more(1200);
    const std::string& log = board_->log();
    EXPECT_NE(log.find("CC change line:0 level:0"), std::string::npos) << log;
    EXPECT_NE(log.find("USB PD Mode: 5.000V 0.500A"), std::string::npos) << log;
}

TEST_F(PowerBoot, ThirdHardResetFallsBackToPassiveMode) {
    sim::PowerBoardOptions o;
    o.source.rp_level = 2;
    sim::PowerBoard& power = board_->attach_power(o);
    board_->boot_main(4000);
    for (int i = 0; i < 3; i++) {
        power.source->send_hard_reset();
        board_->run_more(20);
    }
    board_->run_more(3000);
    const std::string& log = board_->log();
    EXPECT_EQ(count(log, "HRST"), 3u) << log;
    EXPECT_EQ(count(log, "Fallback to passive mode"), 1u) << log;
    std::string tail = log.substr(log.find("Fallback to passive mode"));
    EXPECT_NE(tail.find("USB PD Mode: 5.000V 1.500A"), std::string::npos) << tail;
    EXPECT_EQ(tail.find("USB PD Mode: 9.000V"), std::string::npos) << tail;
}

TEST_F(PowerBoot, SilentChargerIsLoggedOnceAndTheServiceGoesOn) {
    sim::PowerBoard& power = board_->attach_power({});
    board_->boot_main(3000);
    power.charger->set_silent(true);
    board_->run_more(5000);
    power.charger->set_silent(false);
    board_->run_more(2000);
    const std::string& log = board_->log();
    EXPECT_EQ(count(log, "Charger does not answer"), 1u) << log;
    EXPECT_EQ(count(log, "Charger answers again"), 1u) << log;
    EXPECT_EQ(log.find("kova_check failed"), std::string::npos) << log;
}

TEST_F(PowerBoot, ProgrammableContractIsKeptAliveAndItsPsRdyNotReportedAgain) {
    sim::PowerBoardOptions o;
    o.source.pdos = {sim::pd_pdo_fixed(5000, 3000), sim::pd_pdo_pps(3300, 11000, 3000)};
    sim::PowerBoard& power = board_->attach_power(o);
    board_->boot_main(25000);
    const std::string& log = board_->log();
    expect_source_content(power);
    EXPECT_TRUE(power.source->contract().pps);
    EXPECT_EQ(power.source->contract().voltage_mv, 9000u);
    // 5 V, 9 V on the PPS object, then a keep-alive every 10 s.
    ASSERT_EQ(power.source->requests(), 4u) << source_trace(*power.source);
    for (size_t i = 1; i < 4; i++)
        EXPECT_EQ(power.source->request_objects()[i], power.source->request_objects()[1]);
    EXPECT_EQ(power.source->request_objects()[1] & 0x7Fu, 60u); // 3000 mA
    EXPECT_EQ(((power.source->request_objects()[1] >> 9) & 0xFFFu) * 20u, 9000u);
    EXPECT_EQ(count(log, "USB PD Mode: 9.000V 3.000A"), 1u) << log;
    EXPECT_EQ(count(log, "Request PPS cap 2"), 3u) << log;
}

TEST_F(PowerBoot, SinkCapabilitiesOnRequestAndAReattachOnCc2) {
    sim::PowerBoard& power = board_->attach_power({});
    board_->boot_main(4000);
    power.source->send_message(8); // Get_Sink_Cap
    board_->run_more(100);
    EXPECT_EQ(power.source->received(32 + 4), 1u) << source_trace(*power.source);
    power.source->detach();
    board_->run_more(1000);
    power.source->attach(2);
    board_->run_more(2000);
    const std::string& log = board_->log();
    expect_source_content(power);
    EXPECT_NE(log.find("CC change line:2 level:3"), std::string::npos) << log;
    EXPECT_EQ(power.source->contract().voltage_mv, 9000u) << source_trace(*power.source);
    EXPECT_EQ(count(log, "USB PD Mode: 9.000V 3.000A"), 2u) << log;
}

// Two messages back to back, each wanting a reply: the first reply, which the line discards
// while the second message comes in, goes again afterwards, and the second reply is built only
// once the first has left the transmit buffer and been acknowledged, so both reach the source
// whole and in sequence.
TEST_F(PowerBoot, TwoRepliesQueuedBackToBackBothGoOutWhole) {
    sim::PowerBoard& power = board_->attach_power({});
    board_->boot_main(4000);
    for (uint8_t second : {4, 12, 8}) { // Reject, Wait, Get_Sink_Cap again
        power.source->send_message(8);  // Get_Sink_Cap
        power.source->send_message(second);
        board_->run_more(100);
    }
    const sim::UcpdStats& st = power.ucpd->stats();
    EXPECT_TRUE(power.source->errors().empty()) << source_trace(*power.source);
    EXPECT_EQ(st.underruns + st.overruns + st.send_while_busy, 0u);
    EXPECT_EQ(power.source->received(32 + 4), 4u) << source_trace(*power.source);
    EXPECT_EQ(power.source->received(16), 2u) << source_trace(*power.source);
    EXPECT_EQ(power.source->contract().voltage_mv, 9000u);
}

TEST_F(PowerBoot, SourceThatNeverAcknowledgesGetsNoContractClaimed) {
    sim::PowerBoardOptions o;
    o.source.send_goodcrc = false;
    sim::PowerBoard& power = board_->attach_power(o);
    board_->boot_main(6000);
    const std::string& log = board_->log();
    // The source goes ahead with 5 V; the sink never learns that its Request got through, so its
    // next message repeats the id and the source drops it as a retry.
    EXPECT_EQ(count(log, "USB PD Mode: 9.000V"), 0u) << log;
    EXPECT_NE(power.source->contract().voltage_mv, 9000u);
    EXPECT_EQ(log.find("kova_check failed"), std::string::npos) << log;
}

} // namespace
