// The serial line on its own: a peer transmits, a receiver with its own settings samples the wire.
// What arrives is judged against what a USART receiver does with the same waveform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <models/usart_line.h>
#include <models/usart_peer.h>

#include "cpu.h"
#include "machine.h"

using namespace sim;

namespace {

void idle_entry() {
    for (;;)
        Cpu::current()->wfi();
}

uint64_t bit_ticks(uint32_t baud) {
    return (kCpuHz * kLineTicksPerCycle + baud / 2) / baud;
}

struct Receiver : LineListener {
    Sampling settings;
    std::vector<LineChar> got;
    bool listening() const override { return true; }
    Sampling sampling() const override { return settings; }
    void received(LineChar c) override { got.push_back(c); }

    std::string text() const {
        std::string s;
        for (const LineChar& c : got)
            s.push_back((char)(c.word & 0xFF));
        return s;
    }
    bool any_error() const {
        for (const LineChar& c : got)
            if (c.framing_error || c.noise || c.parity_error)
                return true;
        return false;
    }
};

FrameFormat format_8n1(uint32_t baud) {
    FrameFormat f;
    f.bit_ticks = bit_ticks(baud);
    return f;
}

// A peer sending into a line that a Receiver samples.
class Line : public testing::Test {
  protected:
    Line() : line(machine, 7), sender(machine, LineSettings{115200}) {
        machine.boot(idle_entry);
        receiver.settings.format = format_8n1(115200);
        line.set_listener(&receiver);
        sender.wire(nullptr, &line);
    }
    void run() { ASSERT_EQ(machine.run_for(1000), RunResult::Idle); }

    Machine machine;
    SerialLine line;
    SerialPeer sender;
    Receiver receiver;
};

TEST_F(Line, SameSettingsDeliverEveryByteDuringItsStopBit) {
    std::string all;
    for (int b = 0; b < 256; b++)
        all.push_back((char)b);
    sender.send(all);
    run();
    ASSERT_EQ(receiver.text(), all);
    EXPECT_FALSE(receiver.any_error());
    // Back to back, the n-th character's stop bit lies between 10n + 9 and 10n + 10 bit periods.
    uint64_t bit = bit_ticks(115200);
    for (size_t n = 0; n < receiver.got.size(); n++) {
        uint64_t at = receiver.got[n].cycle * kLineTicksPerCycle;
        EXPECT_GT(at, (10 * n + 9) * bit) << n;
        EXPECT_LE(at, (10 * n + 10) * bit) << n;
    }
}

struct SpeedCase {
    const char* name;
    double receiver_over_sender; // receiver's bit rate relative to the sender's
    bool intact;
};

class LineSpeed : public Line, public testing::WithParamInterface<SpeedCase> {};

TEST_P(LineSpeed, ReceiverReadsWhatItsSamplingFinds) {
    const SpeedCase& c = GetParam();
    receiver.settings.format = format_8n1((uint32_t)(115200 * c.receiver_over_sender));
    line.listen();
    const std::string text = "The quick brown fox jumps over the lazy dog 0123456789 \x55\xAA\xFF";
    sender.send(text);
    run();
    if (c.intact) {
        EXPECT_EQ(receiver.text(), text);
        EXPECT_FALSE(receiver.any_error());
    } else {
        EXPECT_TRUE(receiver.text() != text || receiver.any_error()) << receiver.text();
    }
}

// A 16x receiver tolerates a few percent between the two clocks, not ten.
INSTANTIATE_TEST_SUITE_P(
    Ratios,
    LineSpeed,
    testing::Values(
        SpeedCase{"Same", 1.0, true},
        SpeedCase{"TwoPercentFast", 1.02, true},
        SpeedCase{"TwoPercentSlow", 0.98, true},
        SpeedCase{"TenPercentFast", 1.10, false},
        SpeedCase{"TenPercentSlow", 0.90, false},
        SpeedCase{"Double", 2.0, false},
        SpeedCase{"Half", 0.5, false}),
    [](const testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

struct GlitchCase {
    const char* name;
    double at_bit; // where the glitch starts, in bit periods from the start edge
    double length; // in bit periods
    bool one_bit;  // the receiver takes one sample per bit
    uint16_t word; // what the receiver reads of 0x00
    bool noise, framing_error;
};

class LineGlitch : public Line, public testing::WithParamInterface<GlitchCase> {};

TEST_P(LineGlitch, ReadsTheDisturbedWaveform) {
    const GlitchCase& c = GetParam();
    receiver.settings.one_bit = c.one_bit;
    line.listen();
    sender.send("\0", 1);
    uint64_t bit = bit_ticks(115200);
    uint64_t from = (uint64_t)(c.at_bit * (double)bit);
    line.add_glitch(from, from + (uint64_t)(c.length * (double)bit));
    run();
    ASSERT_EQ(receiver.got.size(), 1u);
    EXPECT_EQ(receiver.got[0].word, c.word);
    EXPECT_EQ(receiver.got[0].noise, c.noise);
    EXPECT_EQ(receiver.got[0].framing_error, c.framing_error);
}

// Data bit 2 of the frame spans bit periods 3 to 4; its samples sit at 3.5 - 1/16, 3.5, 3.5 + 1/16.
INSTANTIATE_TEST_SUITE_P(
    Glitches,
    LineGlitch,
    testing::Values(
        GlitchCase{"OneSampleFlagsNoise", 3.52, 0.05, false, 0x00, true, false},
        GlitchCase{"TwoSamplesWinTheVote", 3.47, 0.1, false, 0x04, true, false},
        GlitchCase{"WholeBitFlipsIt", 3.0, 1.0, false, 0x04, false, false},
        GlitchCase{"OneBitSamplingMissesTheSide", 3.52, 0.05, true, 0x00, false, false},
        GlitchCase{"OneBitSamplingTakesTheMiddle", 3.45, 0.1, true, 0x04, false, false}),
    [](const testing::TestParamInfo<GlitchCase>& info) { return std::string(info.param.name); });

// Characters with idle stretches of odd lengths between them, some shorter than a bit: each start
// edge is found where its frame begins, whether the search resumes in idle line or in a stop bit.
TEST_F(Line, IdleGapsOfAnyLengthKeepEveryStartEdge) {
    receiver.settings.format = format_8n1(117500); // two percent fast: resumes early in each stop
    const std::string text("\x00\xFF\x55gap\x80\x01", 8);
    const uint64_t bit = bit_ticks(115200);
    std::vector<uint64_t> starts;
    uint64_t at = 0;
    for (size_t i = 0; i < text.size(); i++) {
        at += 10 * bit + (i * 7 % 5) * bit / 3 + i; // a frame, then an idle gap
        uint64_t cycle = at / kLineTicksPerCycle + 1;
        starts.push_back(cycle * kLineTicksPerCycle);
        machine.schedule(cycle, [this, c = text[i]] { sender.send(std::string(1, c)); });
        at = cycle * kLineTicksPerCycle;
    }
    run();
    ASSERT_EQ(receiver.text(), text);
    EXPECT_FALSE(receiver.any_error());
    for (size_t n = 0; n < receiver.got.size(); n++) {
        uint64_t got = receiver.got[n].cycle * kLineTicksPerCycle;
        // Its (early) stop bit's centre, seen from the frame's true start edge.
        EXPECT_GT(got, starts[n] + 9 * bit) << n;
        EXPECT_LE(got, starts[n] + 9 * bit + bit / 2) << n;
    }
}

TEST_F(Line, LowStopBitIsAFramingError) {
    sender.send("\x41", 1);
    uint64_t bit = bit_ticks(115200);
    line.add_glitch(9 * bit, 10 * bit);
    run();
    ASSERT_EQ(receiver.got.size(), 1u);
    EXPECT_EQ(receiver.got[0].word, 0x41);
    EXPECT_TRUE(receiver.got[0].framing_error);
}

TEST_F(Line, ParityIsCheckedWithTheReceiversKind) {
    FrameFormat even = format_8n1(115200);
    even.word_bits = 9;
    even.parity = Parity::Even;
    sender.set_settings(LineSettings{115200, 8, Parity::Even, 2});
    receiver.settings.format = even;
    line.listen();
    sender.send("ab", 2);
    run();
    receiver.settings.format.parity = Parity::Odd;
    sender.send("ab", 2);
    run();
    ASSERT_EQ(receiver.got.size(), 4u);
    EXPECT_FALSE(receiver.got[0].parity_error);
    EXPECT_FALSE(receiver.got[1].parity_error);
    EXPECT_TRUE(receiver.got[2].parity_error);
    EXPECT_TRUE(receiver.got[3].parity_error);
    EXPECT_EQ(receiver.got[0].word & 0xFF, 'a');
}

TEST_F(Line, DroppedCharactersNeverArrive) {
    line.faults().drop_next = 2;
    sender.send("abcd", 4);
    run();
    EXPECT_EQ(receiver.text(), "cd");
    EXPECT_EQ(line.faults().drops, 2u);
}

} // namespace

// Random faults repeat with the seed and reach the receiver as errors or wrong bytes.
TEST(LineFaults, RandomGlitchesRepeatWithTheSeed) {
    auto run_once = [] {
        Machine machine;
        machine.boot(idle_entry);
        SerialLine line(machine, 42);
        SerialPeer sender(machine, LineSettings{921600});
        Receiver receiver;
        receiver.settings.format = format_8n1(921600);
        line.set_listener(&receiver);
        sender.wire(nullptr, &line);
        line.faults().glitch_rate = 0.5;
        sender.send(std::string(200, 'x'));
        machine.run_for(1000);
        EXPECT_GT(line.faults().glitches, 50u);
        std::vector<std::pair<uint16_t, bool>> seen;
        for (const LineChar& c : receiver.got)
            seen.push_back({c.word, c.noise || c.framing_error});
        return seen;
    };
    auto first = run_once();
    auto second = run_once();
    EXPECT_EQ(first, second);
    size_t disturbed = 0;
    for (auto& [word, flagged] : first)
        disturbed += (word != 'x' || flagged);
    EXPECT_GT(disturbed, 20u);
}
