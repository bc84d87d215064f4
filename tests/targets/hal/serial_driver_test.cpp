// The port driver against the USART model: what init and deinit leave in the hardware, polled
// transmission and its time limit, reception by interrupt, frame formats, flushes, flow control
// and the fatal messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <hal/kova_hal.h>
#include <hal/serial/kova_hal_serial.h>
#include <kova/core/thread.h>
#include <models/usart_board.h>

#include "board_interrupt.h"
#include "fatal_case.h"
#include "firmware_harness.h"
#include "gpio.h"
#include "machine.h"
#include "rcc.h"
#include "usart.h"

namespace {

KovaHalSerialHandle g_usart2;
KovaHalSerialHandle g_usart1;

// A board with a peer on USART2's pins.
class SerialDriver : public testing::Test {
  protected:
    SerialDriver() : peer(std::make_shared<sim::SerialPeer>(board.machine(), sim::LineSettings{})) {
        sim::usart(board.machine(), sim::UsartPort::Usart2).connect(peer);
        g_usart2 = KovaHalSerialHandle{KovaHalSerialIdUsart2, true};
        g_usart1 = KovaHalSerialHandle{KovaHalSerialIdUsart1, true};
    }
    sim::Usart& model() { return sim::usart(board.machine(), sim::UsartPort::Usart2); }

    test::Board board;
    std::shared_ptr<sim::SerialPeer> peer;
};

uint32_t field(uint32_t reg, uint32_t pin, uint32_t width) {
    return (reg >> (pin * width)) & ((1u << width) - 1);
}

TEST_F(SerialDriver, InitSetsThePortUpAndDeinitTakesItDown) {
    static uint32_t enr, ccipr, moder, afr, pupdr, ospeedr, otyper, cr1, cr2, cr3, isr;
    static uint32_t enr_after, moder_after, cr1_after;
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_init(&g_usart2, 115200);
            enr = RCC->APB1ENR1;
            ccipr = RCC->CCIPR1;
            moder = GPIOA->MODER;
            afr = GPIOA->AFR[0];
            pupdr = GPIOA->PUPDR;
            ospeedr = GPIOA->OSPEEDR;
            otyper = GPIOA->OTYPER;
            cr1 = USART2->CR1;
            cr2 = USART2->CR2;
            cr3 = USART2->CR3;
            isr = USART2->ISR;
            kova_hal_serial_deinit(&g_usart2);
            enr_after = RCC->APB1ENR1;
            moder_after = GPIOA->MODER;
            RCC->APB1ENR1 |= RCC_APB1ENR1_USART2EN; // to look at the registers again
            cr1_after = USART2->CR1;
        }),
        sim::RunResult::Condition);
    EXPECT_TRUE(enr & RCC_APB1ENR1_USART2EN);
    EXPECT_EQ(field(ccipr, RCC_CCIPR1_USART2SEL_SHIFT / 2, 2), RCC_USARTSEL_SYSCLK);
    for (uint32_t pin : {2u, 3u}) {
        EXPECT_EQ(field(moder, pin, 2), GPIO_MODER_ALTERNATE) << pin;
        EXPECT_EQ(field(afr, pin, 4), 7u) << pin;
        EXPECT_EQ(field(ospeedr, pin, 2), GPIO_OSPEEDR_HIGH) << pin;
        EXPECT_EQ(field(otyper, pin, 1), 0u) << pin;
    }
    EXPECT_EQ(field(pupdr, 2, 2), 0u); // TX without pull
    EXPECT_EQ(field(pupdr, 3, 2), 1u); // RX pulled up
    uint32_t on = USART_CR1_UE | USART_CR1_TE | USART_CR1_RE | USART_CR1_FIFOEN;
    EXPECT_EQ(cr1 & on, on);
    EXPECT_EQ(cr1 & (USART_CR1_M_MASK | USART_CR1_PCE | USART_CR1_OVER8), 0u);
    EXPECT_EQ(cr2 & USART_CR2_STOP_MASK, USART_CR2_STOP_1);
    EXPECT_EQ(cr3 & (USART_CR3_RTSE | USART_CR3_CTSE), 0u);
    EXPECT_EQ(cr3 & (USART_CR3_RXFTCFG_MASK | USART_CR3_TXFTCFG_MASK), 0u); // an eighth each
    EXPECT_EQ(isr & (USART_ISR_TEACK | USART_ISR_REACK), USART_ISR_TEACK | USART_ISR_REACK);
    EXPECT_FALSE(enr_after & RCC_APB1ENR1_USART2EN);
    EXPECT_EQ(field(moder_after, 2, 2), GPIO_MODER_ANALOG);
    EXPECT_EQ(field(moder_after, 3, 2), GPIO_MODER_ANALOG);
    EXPECT_EQ(cr1_after, 0u);
    EXPECT_EQ(model().stats().locked_writes, 0u);
}

struct PeerCase {
    const char* name;
    uint32_t peer_baud;
    bool intact;
};

void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialPeerSpeed : public SerialDriver, public testing::WithParamInterface<PeerCase> {};

TEST_P(SerialPeerSpeed, PeerReadsThePortOnlyAtItsSpeed) {
    peer->set_settings(sim::LineSettings{GetParam().peer_baud});
    const std::string text = "Hello, SiWx917 bootloader menu\r\n";
    static const std::string* sent;
    sent = &text;
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_init(&g_usart2, 115200);
            EXPECT_EQ(
                kova_hal_serial_tx(
                    &g_usart2, (const uint8_t*)sent->data(), sent->size(), KovaWaitForever),
                sent->size());
        }),
        sim::RunResult::Condition);
    board.run_more(50);
    bool errors = false;
    for (const sim::LineChar& c : peer->received())
        errors |= c.framing_error || c.noise;
    if (GetParam().intact) {
        EXPECT_EQ(peer->received_text(), text);
        EXPECT_FALSE(errors);
    } else {
        EXPECT_TRUE(peer->received_text() != text || errors) << peer->received_text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Speeds,
    SerialPeerSpeed,
    testing::Values(
        PeerCase{"Same", 115200, true},
        PeerCase{"Faster", 230400, false},
        PeerCase{"Slower", 57600, false},
        PeerCase{"TenPercentOff", 126720, false}),
    [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

TEST_F(SerialDriver, TransmitWithZeroTimeoutStopsOnceTheFifoIsFull) {
    static size_t first, second, third;
    static uint64_t third_cycles;
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_init(&g_usart2, 9600);
            uint8_t data[32] = {};
            // The transmitter is still sending its idle frame: only the FIFO takes bytes.
            first = kova_hal_serial_tx(&g_usart2, data, sizeof(data), 0);
            second = kova_hal_serial_tx(&g_usart2, data, sizeof(data), 0);
            uint64_t start = sim::Machine::current()->cycles();
            third = kova_hal_serial_tx(&g_usart2, data, sizeof(data), 5);
            third_cycles = sim::Machine::current()->cycles() - start;
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(first, USART_FIFO_DEPTH);
    EXPECT_EQ(second, 0u);
    // 5 ms at 9600 baud free about five places; the call ends when its time is up.
    EXPECT_GE(third, 4u);
    EXPECT_LE(third, 6u);
    EXPECT_GE(third_cycles, 5u * sim::kCyclesPerTick);
    EXPECT_LT(third_cycles, 5u * sim::kCyclesPerTick + sim::kCyclesPerTick / 10);
}

struct Received {
    std::string bytes;
    std::vector<uint32_t> events;
};
Received g_received;

void collect(KovaHalSerialHandle* handle, KovaHalSerialRxEvent event, void* context) {
    static_cast<Received*>(context)->events.push_back(event);
    while (kova_hal_serial_rx_available(handle))
        static_cast<Received*>(context)->bytes.push_back((char)kova_hal_serial_rx(handle));
}

TEST_F(SerialDriver, ReceptionByInterruptReportsDataAndErrors) {
    g_received = {};
    static sim::SerialPeer* p;
    p = peer.get();
    static std::string after_stop;
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_init(&g_usart2, 115200);
            kova_hal_serial_set_callback(&g_usart2, NULL, collect, &g_received);
            kova_hal_serial_async_rx_start(&g_usart2, true);
            p->send("hello");
            kova_delay_ms(5);
            // Now the peer talks at half the speed: the port reads frames that go wrong.
            p->set_settings(sim::LineSettings{57600});
            p->send("\x01\x80\x0F", 3);
            kova_delay_ms(5);
            kova_hal_serial_async_rx_stop(&g_usart2);
            size_t before = g_received.bytes.size();
            p->send("x");
            kova_delay_ms(5);
            after_stop = g_received.bytes.substr(before);
        }),
        sim::RunResult::Condition);
    ASSERT_GE(g_received.bytes.size(), 5u);
    EXPECT_EQ(g_received.bytes.substr(0, 5), "hello");
    uint32_t all = 0;
    for (uint32_t e : g_received.events)
        all |= e;
    EXPECT_TRUE(all & KovaHalSerialRxEventData);
    EXPECT_TRUE(all & (KovaHalSerialRxEventFrameError | KovaHalSerialRxEventNoiseError));
    EXPECT_TRUE(after_stop.empty());
}

TEST_F(SerialDriver, ReceiveWithoutACallbackDropsTheBytes) {
    static sim::SerialPeer* p;
    p = peer.get();
    static uint32_t isr;
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_init(&g_usart2, 115200);
            kova_hal_serial_async_rx_start(&g_usart2, false);
            p->send("no one listens");
            kova_delay_ms(5);
            isr = USART2->ISR;
        }),
        sim::RunResult::Condition);
    EXPECT_FALSE(isr & USART_ISR_RXFNE);
    EXPECT_FALSE(isr & USART_ISR_ORE);
}

struct FormatCase {
    const char* name;
    KovaHalSerialConfigDataBits data_bits;
    KovaHalSerialConfigParity parity;
    KovaHalSerialConfigStopBits stop_bits;
    sim::LineSettings peer;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialFormat : public SerialDriver, public testing::WithParamInterface<FormatCase> {};

// The word length counts the parity bit, as the peripheral does: 8 data bits with parity take a
// 9-bit word.
TEST_P(SerialFormat, PeerWithTheSameFramingReadsIt) {
    static FormatCase c;
    c = GetParam();
    peer->set_settings(c.peer);
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_init(&g_usart2, 115200);
            kova_hal_serial_set_config(&g_usart2, c.data_bits, c.parity, c.stop_bits);
            const uint8_t text[] = "Frame";
            kova_hal_serial_tx(&g_usart2, text, 5, KovaWaitForever);
        }),
        sim::RunResult::Condition);
    board.run_more(20);
    ASSERT_EQ(peer->received().size(), 5u);
    for (const sim::LineChar& ch : peer->received()) {
        EXPECT_FALSE(ch.parity_error);
        EXPECT_FALSE(ch.framing_error);
    }
    std::string expected = "Frame";
    if (c.peer.data_bits == 7)
        for (char& ch : expected)
            ch &= 0x7F;
    EXPECT_EQ(peer->received_text(), expected);
    EXPECT_EQ(model().stats().locked_writes, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats,
    SerialFormat,
    testing::Values(
        FormatCase{
            "EightEvenOne",
            KovaHalSerialConfigDataBits9,
            KovaHalSerialConfigParityEven,
            KovaHalSerialConfigStopBits_1,
            sim::LineSettings{115200, 8, sim::Parity::Even, 2}},
        FormatCase{
            "SevenOddTwo",
            KovaHalSerialConfigDataBits8,
            KovaHalSerialConfigParityOdd,
            KovaHalSerialConfigStopBits_2,
            sim::LineSettings{115200, 7, sim::Parity::Odd, 4}},
        FormatCase{
            "EightNoneTwo",
            KovaHalSerialConfigDataBits8,
            KovaHalSerialConfigParityNone,
            KovaHalSerialConfigStopBits_2,
            sim::LineSettings{115200, 8, sim::Parity::None, 4}}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(SerialDriver, SpeedChangeLetsWhatWasWrittenLeaveFirst) {
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_init(&g_usart2, 115200);
            const uint8_t text[] = "menu";
            kova_hal_serial_tx(&g_usart2, text, 4, KovaWaitForever);
            kova_hal_serial_set_baud_rate(&g_usart2, 460800);
        }),
        sim::RunResult::Condition);
    board.run_more(20);
    EXPECT_EQ(peer->received_text(), "menu");
    EXPECT_EQ(model().stats().locked_writes, 0u);
}

TEST_F(SerialDriver, SuspendAndResumeWaitForTheAcknowledgements) {
    static uint32_t suspended, resumed;
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_init(&g_usart2, 115200);
            kova_hal_serial_suspend(&g_usart2);
            suspended = USART2->ISR;
            kova_hal_serial_resume(&g_usart2);
            resumed = USART2->ISR;
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(suspended & (USART_ISR_TEACK | USART_ISR_REACK), 0u);
    EXPECT_EQ(resumed & (USART_ISR_TEACK | USART_ISR_REACK), USART_ISR_TEACK | USART_ISR_REACK);
}

TEST_F(SerialDriver, ClearFlushesEachDirection) {
    static sim::SerialPeer* p;
    p = peer.get();
    static uint32_t before_rx, after_rx, after_tx;
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_init(&g_usart2, 115200);
            p->send("stale");
            kova_delay_ms(2);
            before_rx = USART2->ISR;
            kova_hal_serial_clear(&g_usart2, KovaHalSerialDirectionRx);
            after_rx = USART2->ISR;
            uint8_t block[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
            kova_hal_serial_tx(&g_usart2, block, sizeof(block), KovaWaitForever);
            kova_hal_serial_clear(&g_usart2, KovaHalSerialDirectionTx);
            after_tx = USART2->ISR;
        }),
        sim::RunResult::Condition);
    board.run_more(20);
    EXPECT_TRUE(before_rx & USART_ISR_RXFNE);
    EXPECT_FALSE(after_rx & USART_ISR_RXFNE);
    EXPECT_TRUE(after_tx & USART_ISR_TXFE);
    // At most the character already on the wire left.
    EXPECT_LE(peer->received().size(), 1u);
}

TEST_F(SerialDriver, FlowControlOnlyWhereBothLinesExist) {
    static uint32_t usart1_cr3, usart2_cr3, moder_b;
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_init(&g_usart1, 115200);
            kova_hal_serial_init(&g_usart2, 115200);
            kova_hal_serial_set_hw_flow_control(&g_usart1, KovaHalSerialHwFlowControlRtsCts);
            kova_hal_serial_set_hw_flow_control(&g_usart2, KovaHalSerialHwFlowControlRtsCts);
            usart1_cr3 = USART1->CR3;
            usart2_cr3 = USART2->CR3;
            moder_b = GPIOB->MODER;
        }),
        sim::RunResult::Condition);
    EXPECT_EQ(usart1_cr3 & (USART_CR3_RTSE | USART_CR3_CTSE), USART_CR3_RTSE | USART_CR3_CTSE);
    EXPECT_EQ(usart2_cr3 & (USART_CR3_RTSE | USART_CR3_CTSE), 0u);
    EXPECT_EQ(field(moder_b, 3, 2), GPIO_MODER_ALTERNATE); // RTS on PB3
    EXPECT_EQ(field(moder_b, 4, 2), GPIO_MODER_ALTERNATE); // CTS on PB4
}

// ---- automatic baud rate -----------------------------------------------------------------------

struct AutoBaudCase {
    const char* name;
    uint32_t peer_baud;
    const char* character; // what the peer sends after 1 ms; empty: nothing
    uint32_t timeout_ms;
    bool detected;
};

void PrintTo(const AutoBaudCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialAutoBaud : public SerialDriver, public testing::WithParamInterface<AutoBaudCase> {};

TEST_P(SerialAutoBaud, FindsThePeersSpeedFromItsFirstCharacter) {
    static AutoBaudCase c;
    c = GetParam();
    peer->set_settings(sim::LineSettings{c.peer_baud});
    static sim::SerialPeer* p;
    p = peer.get();
    static bool result;
    static uint32_t rate;
    static uint64_t waited;
    ASSERT_EQ(
        board.run([] {
            kova_hal_init_early();
            kova_hal_serial_init(&g_usart2, 115200);
            sim::Machine* m = sim::Machine::current();
            if (*c.character)
                m->schedule(sim::kCyclesPerTick, [] { p->send(c.character); });
            uint64_t start = m->cycles();
            result = kova_hal_serial_set_auto_baud_rate(
                &g_usart2, KovaHalSerialAutoBaudRateMode0x55Frame, c.timeout_ms);
            waited = m->cycles() - start;
            rate = kova_hal_serial_get_baud_rate(&g_usart2);
            const uint8_t reply[] = "ok";
            kova_hal_serial_tx(&g_usart2, reply, 2, KovaWaitForever);
        }),
        sim::RunResult::Condition);
    board.run_more(20);
    EXPECT_EQ(result, c.detected);
    if (c.detected) {
        EXPECT_NEAR(rate, c.peer_baud, c.peer_baud * 0.005);
        EXPECT_EQ(peer->received_text(), "ok"); // the port now talks at the peer's speed
        EXPECT_LT(waited, 2 * sim::kCyclesPerTick);
    } else {
        EXPECT_EQ(rate, 115190u);
    }
    if (!*c.character) {
        EXPECT_GE(waited, c.timeout_ms * sim::kCyclesPerTick);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers,
    SerialAutoBaud,
    testing::Values(
        AutoBaudCase{"At460800", 460800, "U", 100, true},
        AutoBaudCase{"At921600", 921600, "U", 100, true},
        AutoBaudCase{"At57600", 57600, "U", 100, true},
        AutoBaudCase{"WrongCharacter", 460800, "A", 100, false},
        AutoBaudCase{"NothingArrives", 460800, "", 20, false}),
    [](const testing::TestParamInfo<AutoBaudCase>& info) { return std::string(info.param.name); });

// ---- misuse ------------------------------------------------------------------------------------

struct MisuseCase {
    const char* name;
    void (*body)();
    const char* message;
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

void init_usart2() {
    kova_hal_init_early();
    g_usart2 = KovaHalSerialHandle{KovaHalSerialIdUsart2, true};
    kova_hal_serial_init(&g_usart2, 115200);
}

class SerialMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(SerialMisuse, StopsTheSystemWithItsMessage) {
    test::expect_crash(GetParam().body, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Fatal,
    SerialMisuse,
    testing::Values(
        MisuseCase{
            "NullHandle",
            [] {
                const uint8_t b = 0;
                kova_hal_serial_tx(NULL, &b, 1, 0);
            },
            "Serial: handle is NULL"},
        MisuseCase{
            "NotInitialized",
            [] {
                static KovaHalSerialHandle h{KovaHalSerialIdUsart2, true};
                kova_hal_serial_get_baud_rate(&h);
            },
            "Serial: handle is not initialized"},
        MisuseCase{
            "InitBadId",
            [] {
                static KovaHalSerialHandle h{KovaHalSerialIdMax, true};
                kova_hal_serial_init(&h, 115200);
            },
            "Invalid serial id"},
        MisuseCase{
            "DeinitBadId",
            [] {
                static KovaHalSerialHandle h{(KovaHalSerialId)9, true};
                kova_hal_serial_deinit(&h);
            },
            "Invalid serial id"},
        MisuseCase{
            "DataBits",
            [] {
                init_usart2();
                kova_hal_serial_set_config(
                    &g_usart2,
                    (KovaHalSerialConfigDataBits)3,
                    KovaHalSerialConfigParityNone,
                    KovaHalSerialConfigStopBits_1);
            },
            "Serial: Invalid data bits"},
        MisuseCase{
            "Parity",
            [] {
                init_usart2();
                kova_hal_serial_set_config(
                    &g_usart2,
                    KovaHalSerialConfigDataBits8,
                    (KovaHalSerialConfigParity)3,
                    KovaHalSerialConfigStopBits_1);
            },
            "Serial: Invalid parity"},
        MisuseCase{
            "StopBits",
            [] {
                init_usart2();
                kova_hal_serial_set_config(
                    &g_usart2,
                    KovaHalSerialConfigDataBits8,
                    KovaHalSerialConfigParityNone,
                    (KovaHalSerialConfigStopBits)4);
            },
            "Serial: Invalid stop bits"},
        MisuseCase{
            "Direction",
            [] {
                init_usart2();
                kova_hal_serial_clear(&g_usart2, (KovaHalSerialDirection)4);
            },
            "Serial: Invalid transfer direction"},
        MisuseCase{
            "InitTwice",
            [] {
                init_usart2();
                kova_hal_serial_init(&g_usart2, 115200);
            },
            "kova_check failed"},
        MisuseCase{
            "UnsupportedRate",
            [] {
                init_usart2();
                kova_hal_serial_set_baud_rate(&g_usart2, 9);
            },
            "kova_check failed"},
        MisuseCase{
            "NothingToSend",
            [] {
                init_usart2();
                const uint8_t b = 0;
                kova_hal_serial_tx(&g_usart2, &b, 0, 0);
            },
            "kova_check failed"},
        MisuseCase{
            "RxStartedTwice",
            [] {
                init_usart2();
                kova_hal_serial_async_rx_start(&g_usart2, false);
                kova_hal_serial_async_rx_start(&g_usart2, false);
            },
            "kova_check failed"}),
    [](const testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

} // namespace
