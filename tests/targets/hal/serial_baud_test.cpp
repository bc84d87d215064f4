// Bit-rate arithmetic of the port driver at the 160 MHz system clock: oversampling, prescaler and
// divider as programmed, the rate read back, and a peer at that rate reading what the port sends.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <hal/kova_hal.h>
#include <hal/serial/kova_hal_serial.h>
#include <models/usart_board.h>

#include "firmware_harness.h"
#include "usart.h"

namespace {

struct BaudCase {
    const char* name;
    uint32_t baud;
    bool over8;
    uint32_t presc; // PRESC code
    uint32_t brr;
    uint32_t read_back;
};

void PrintTo(const BaudCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialBaud : public testing::TestWithParam<BaudCase> {};

TEST_P(SerialBaud, ProgramsTheDividerAndReadsTheRateBack) {
    static BaudCase c;
    c = GetParam();
    test::Board board;
    auto peer = std::make_shared<sim::SerialPeer>(board.machine(), sim::LineSettings{c.read_back});
    sim::usart(board.machine(), sim::UsartPort::Usart1).connect(peer);
    static uint32_t cr1, presc, brr, read_back;
    static KovaHalSerialHandle handle;
    handle = KovaHalSerialHandle{KovaHalSerialIdUsart1, true};
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_init(&handle, c.baud);
            cr1 = USART1->CR1;
            presc = USART1->PRESC;
            brr = USART1->BRR;
            read_back = kova_hal_serial_get_baud_rate(&handle);
            if (c.baud >= 9600) {
                const uint8_t text[] = "divider";
                kova_hal_serial_tx(&handle, text, 7, KovaWaitForever);
            }
        }),
        sim::RunResult::Condition);
    EXPECT_EQ((cr1 & USART_CR1_OVER8) != 0, c.over8);
    EXPECT_EQ(presc, c.presc);
    EXPECT_EQ(brr, c.brr);
    EXPECT_EQ(read_back, c.read_back);
    if (c.baud >= 9600) {
        board.run_more(200);
        EXPECT_EQ(peer->received_text(), "divider");
    }
}

// Prescaler codes: 0 is 1, 2 is 4, 11 is 256. With 8x oversampling BRR holds bits 3..1 of the
// divider in its bits 2..0, so bit 0 of the divider is lost on the way back.
INSTANTIATE_TEST_SUITE_P(
    At160MHz,
    SerialBaud,
    testing::Values(
        BaudCase{"B115200", 115200, false, 0, 1389, 115190},
        BaudCase{"B921600", 921600, false, 0, 174, 919540},
        BaudCase{"B230400", 230400, false, 0, 694, 230547},
        BaudCase{"B9600", 9600, false, 0, 16667, 9599},
        BaudCase{"B1200Prescaled", 1200, false, 2, 33333, 1200},
        BaudCase{"B10Slowest", 10, false, 11, 62500, 10},
        BaudCase{"B10MLast16x", 10000000, false, 0, 16, 10000000},
        BaudCase{"B12M8x", 12000000, true, 0, 0x15, 12307692},
        BaudCase{"B20M8x", 20000000, true, 0, 0x10, 20000000}),
    [](const testing::TestParamInfo<BaudCase>& info) { return std::string(info.param.name); });

TEST(SerialBaudSupport, RangeIsTenToTwentyMillion) {
    test::Board board;
    static bool results[4];
    static KovaHalSerialHandle handle{KovaHalSerialIdUsart2, true};
    ASSERT_EQ(
        board.run([] {
            results[0] = kova_hal_serial_is_baud_rate_supported(&handle, 9);
            results[1] = kova_hal_serial_is_baud_rate_supported(&handle, 10);
            results[2] = kova_hal_serial_is_baud_rate_supported(&handle, 20000000);
            results[3] = kova_hal_serial_is_baud_rate_supported(&handle, 20000001);
        }),
        sim::RunResult::Condition);
    EXPECT_FALSE(results[0]);
    EXPECT_TRUE(results[1]);
    EXPECT_TRUE(results[2]);
    EXPECT_FALSE(results[3]);
}

} // namespace
