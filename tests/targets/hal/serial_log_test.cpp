// The boot log leaves the board on USART6 at 230400 baud, one frame after another.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <models/usart_board.h>

#include "firmware_harness.h"

namespace {

TEST(SerialLog, BootLogArrivesOnUsart6AtTheWiresPace) {
    test::Board board;
    auto terminal =
        std::make_shared<sim::SerialPeer>(board.machine(), sim::LineSettings{sim::kLogSinkBaud});
    sim::usart(board.machine(), sim::UsartPort::Usart6).connect(terminal);
    board.boot_main(2000);
    std::string text = terminal->received_text();
    ASSERT_NE(text.find("[I][Vornish] \x1b[0mStartup complete\r\n"), std::string::npos) << text;

    // 10 bits per character at the port's 230547 baud (divider 694): 6940 cycles a frame.
    const uint64_t frame = 10 * 694;
    const auto& chars = terminal->received();
    size_t back_to_back = 0;
    for (size_t i = 1; i < chars.size(); i++) {
        uint64_t gap = chars[i].cycle - chars[i - 1].cycle;
        ASSERT_GE(gap, frame) << i; // never faster than the wire
        back_to_back += gap == frame;
        EXPECT_FALSE(chars[i].framing_error || chars[i].noise) << i;
    }
    // Within a line the FIFO keeps the wire busy.
    EXPECT_GT(back_to_back, chars.size() * 9 / 10);
}

TEST(SerialLog, TheDefaultSinkFeedsTheMachinesLog) {
    test::Board board;
    board.boot_main(2000);
    EXPECT_NE(board.log().find("Startup complete\r\n"), std::string::npos) << board.log();
}

} // namespace
