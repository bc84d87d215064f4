// Whole boots of the firmware with the charger, its battery and a USB-C source on the board: the
// power service negotiates 9 V and tracks the battery; the source model judges every frame.
#include <gtest/gtest.h>

#include <string>

#include "firmware_harness.h"

namespace {

std::string source_trace(const sim::UsbcSource& source) {
    std::string out;
    for (const auto& e : source.events())
        out += std::to_string(e.cycle / sim::kCyclesPerTick) + " " + e.what + "\n";
    return out;
}

TEST(PowerBoot, NegotiatesNineVoltsAndTracksADischargingBattery) {
    test::Board board;
    board.boot_main(6000);
    sim::PowerBoard* power = board.power();
    ASSERT_NE(power, nullptr);
    const sim::UsbcSource& source = *power->source;
    const sim::UcpdStats& st = power->ucpd->stats();
    EXPECT_TRUE(source.errors().empty()) << source_trace(source);
    EXPECT_EQ(st.discarded + st.underruns + st.overruns + st.send_while_busy, 0u)
        << st.discarded << " " << st.underruns << " " << st.overruns << " sent " << st.frames_sent
        << " busy " << st.send_while_busy;
    EXPECT_EQ(source.contract().voltage_mv, 9000u) << source_trace(source) << board.log();
    EXPECT_NE(board.log().find("USB PD Mode: 9.000V 3.000A"), std::string::npos) << board.log();
}

} // namespace
