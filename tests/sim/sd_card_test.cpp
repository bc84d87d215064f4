// The card model alone: how it answers commands in each state, the faults it can be given and
// the clock it accepts, driven command by command.
#include <gtest/gtest.h>

#include <models/sdcard/sd_card.h>

#include "machine.h"

using namespace sim;

namespace {

constexpr uint32_t kIllegal = 1u << 22;
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAddressError = 1u << 30;
constexpr uint32_t kLocked = 1u << 25;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kSwitchError = 1u << 7;
constexpr uint64_t kMs = kCpuHz / 1000;

uint32_t state_of(uint32_t status) {
    return (status >> 9) & 0xF;
}

// Takes a card through identification to the transfer state; returns its address.
class Card {
  public:
    explicit Card(SdCardOptions options) : card(options) { card.power(true); }
    SdResponse cmd(uint8_t index, uint32_t argument = 0) {
        return card.command(index, argument, now);
    }
    SdResponse acmd(uint8_t index, uint32_t argument = 0) {
        EXPECT_EQ(cmd(55, (uint32_t)rca << 16).kind, SdResponseKind::Short);
        return cmd(index, argument);
    }
    void select() {
        if (is_mmc(card.kind())) {
            cmd(1, 0xC0FF8000);
            now += 10 * kMs;
            ASSERT_TRUE(cmd(1, 0xC0FF8000).word & (1u << 31));
            ASSERT_EQ(cmd(2).kind, SdResponseKind::Long);
            rca = 2;
            ASSERT_EQ(cmd(3, 2u << 16).kind, SdResponseKind::Short);
        } else {
            cmd(8, 0x1AA);
            acmd(41, 0xC1100000);
            now += 10 * kMs;
            ASSERT_TRUE(acmd(41, 0xC1100000).word & (1u << 31));
            ASSERT_EQ(cmd(2).kind, SdResponseKind::Long);
            rca = (uint16_t)(cmd(3).word >> 16);
        }
        ASSERT_EQ(cmd(7, (uint32_t)rca << 16).kind, SdResponseKind::Short);
    }
    uint32_t status() { return cmd(13, (uint32_t)rca << 16).word; }

    SdCard card;
    uint64_t now = 0;
    uint16_t rca = 0;
};

SdCardOptions options(SdCardKind kind, uint64_t bytes = 64ull << 20) {
    SdCardOptions o;
    o.kind = kind;
    o.capacity_bytes = bytes;
    return o;
}

TEST(SdCardModel, OnlyVersion2CardsAnswerInterfaceCondition) {
    Card v1(options(SdCardKind::SdV1));
    EXPECT_EQ(v1.cmd(8, 0x1AA).kind, SdResponseKind::None);
    Card v2(options(SdCardKind::SdV2Standard));
    SdResponse r = v2.cmd(8, 0x1AA);
    EXPECT_EQ(r.kind, SdResponseKind::Short);
    EXPECT_EQ(r.word, 0x1AAu);
    // A voltage the card cannot take gets no answer.
    EXPECT_EQ(v2.cmd(8, 0x2AA).kind, SdResponseKind::None);
}

TEST(SdCardModel, OperatingConditionsAreBusyUntilThePowerUpTimeHasPassed) {
    Card c(options(SdCardKind::SdV2High));
    SdResponse first = c.acmd(41, 0xC1100000);
    EXPECT_EQ(first.kind, SdResponseKind::Ocr);
    EXPECT_FALSE(first.word & (1u << 31));
    c.now += 4 * kMs;
    EXPECT_FALSE(c.acmd(41, 0xC1100000).word & (1u << 31));
    c.now += 2 * kMs;
    SdResponse ready = c.acmd(41, 0xC1100000);
    EXPECT_TRUE(ready.word & (1u << 31));
    EXPECT_TRUE(ready.word & (1u << 30)); // high capacity
}

TEST(SdCardModel, AHighCapacityCardNeverGetsReadyForAHostWithoutHighCapacitySupport) {
    Card c(options(SdCardKind::SdV2High));
    c.acmd(41, 0x00100000);
    c.now += 100 * kMs;
    EXPECT_FALSE(c.acmd(41, 0x00100000).word & (1u << 31));
}

TEST(SdCardModel, AnIllegalCommandGoesUnansweredAndIsReportedOnce) {
    Card c(options(SdCardKind::SdV2High));
    c.select();
    EXPECT_EQ(c.cmd(2).kind, SdResponseKind::None); // not in the ready state any more
    uint32_t next = c.status();
    EXPECT_TRUE(next & kIllegal);
    EXPECT_FALSE(c.status() & kIllegal);
    EXPECT_EQ(state_of(next), 4u);
}

TEST(SdCardModel, ReadsOutsideTheCardOrOffABlockBoundaryAreRefused) {
    Card sc(options(SdCardKind::SdV2Standard, 32ull << 20));
    sc.select();
    SdResponse misaligned = sc.cmd(17, 100);
    EXPECT_TRUE(misaligned.word & kAddressError);
    EXPECT_EQ(sc.card.transfer(), SdTransfer::None);
    SdResponse past = sc.cmd(17, 32u << 20);
    EXPECT_TRUE(past.word & kOutOfRange);
    EXPECT_EQ(sc.card.transfer(), SdTransfer::None);
}

TEST(SdCardModel, AWrittenBlockIsStoredAndTheCardIsBusyWhileItProgramsIt) {
    SdCardOptions o = options(SdCardKind::SdV2High);
    o.timing.write_busy_us = 100;
    Card c(o);
    c.select();
    ASSERT_EQ(c.cmd(24, 7).kind, SdResponseKind::Short);
    std::vector<uint8_t> block(512, 0x3C), back(512);
    EXPECT_EQ(c.card.write_block(block.data(), 512, c.now), SdBlock::Ok);
    uint32_t busy = c.status();
    EXPECT_EQ(state_of(busy), 7u); // programming
    EXPECT_FALSE(busy & kReadyForData);
    EXPECT_EQ(c.cmd(17, 7).kind, SdResponseKind::None); // no reads while it programs
    c.now += 100 * (kCpuHz / 1000000);
    EXPECT_EQ(state_of(c.status()), 4u);
    c.card.store().read(7, back.data());
    EXPECT_EQ(back, block);
}

TEST(SdCardModel, AMultipleBlockReadStreamsUntilStoppedAndReportsReadingPastTheEnd) {
    Card c(options(SdCardKind::SdV2High, 1ull << 20));
    c.select();
    uint32_t last = (uint32_t)c.card.block_count() - 1;
    ASSERT_EQ(c.cmd(18, last).kind, SdResponseKind::Short);
    std::vector<uint8_t> block(512);
    EXPECT_EQ(c.card.read_block(block.data(), 512), SdBlock::Ok);
    EXPECT_EQ(c.card.read_block(block.data(), 512), SdBlock::Missing);
    SdResponse stop = c.cmd(12);
    EXPECT_TRUE(stop.word & kOutOfRange);
    EXPECT_EQ(state_of(c.status()), 4u);
}

TEST(SdCardModel, ALockedCardIdentifiesButRefusesData) {
    Card c(options(SdCardKind::SdV2High));
    c.card.set_locked(true);
    c.select();
    EXPECT_TRUE(c.status() & kLocked);
    EXPECT_EQ(c.cmd(17, 0).kind, SdResponseKind::None);
    EXPECT_EQ(c.acmd(51).kind, SdResponseKind::None);
}

TEST(SdCardModel, TheSdClockLimitFollowsTheModeTheCardIsIn) {
    Card c(options(SdCardKind::SdV2High));
    EXPECT_EQ(c.card.max_clock_hz(), 400000u);
    c.select();
    EXPECT_EQ(c.card.max_clock_hz(), 25000000u);
    ASSERT_EQ(c.cmd(6, 0x80FFFFF1).kind, SdResponseKind::Short);
    std::vector<uint8_t> status(64);
    EXPECT_EQ(c.card.read_block(status.data(), 64), SdBlock::Ok);
    EXPECT_EQ(status[16] & 0x0F, 1); // function 1 of group 1 selected (bits 379:376)
    EXPECT_EQ(c.card.max_clock_hz(), 50000000u);
}

TEST(SdCardModel, AnSdCardWithoutFourBitSupportSaysSoAndRefusesTheWidth) {
    SdCardOptions o = options(SdCardKind::SdV2High);
    o.wide_bus = false;
    Card c(o);
    c.select();
    ASSERT_EQ(c.acmd(51).kind, SdResponseKind::Short);
    std::vector<uint8_t> scr(8);
    ASSERT_EQ(c.card.read_block(scr.data(), 8), SdBlock::Ok);
    EXPECT_EQ(scr[1] & 0x0F, 0x1); // SD_BUS_WIDTHS: 1 bit only
    EXPECT_EQ(c.acmd(6, 2).kind, SdResponseKind::None);
    EXPECT_EQ(c.card.bus_width(), 1u);
}

TEST(SdCardModel, EmmcReportsItsAddressingModeWhenReady) {
    for (auto [kind, top] :
         {std::pair{SdCardKind::MmcHigh, 0xC0u}, std::pair{SdCardKind::MmcLow, 0x80u}}) {
        Card c(options(kind));
        EXPECT_FALSE(c.cmd(1, 0xC0FF8000).word & (1u << 31));
        c.now += 10 * kMs;
        EXPECT_EQ(c.cmd(1, 0xC0FF8000).word >> 24, top);
    }
}

TEST(SdCardModel, EmmcSwitchChecksWhatItIsAskedToChange) {
    Card c(options(SdCardKind::MmcHigh));
    c.select();
    auto write_byte = [&](uint32_t index, uint32_t value) {
        c.cmd(6, 0x03000000u | (index << 16) | (value << 8));
        c.now += 10 * kMs;
        return c.status();
    };
    EXPECT_TRUE(write_byte(183, 5) & kSwitchError); // dual data rate before high-speed timing
    EXPECT_FALSE(write_byte(183, 1) & kSwitchError);
    EXPECT_EQ(c.card.bus_width(), 4u);
    EXPECT_EQ(c.card.max_clock_hz(), 26000000u);
    EXPECT_FALSE(write_byte(185, 1) & kSwitchError);
    EXPECT_EQ(c.card.max_clock_hz(), 52000000u);
    EXPECT_FALSE(write_byte(183, 5) & kSwitchError);
    EXPECT_TRUE(c.card.ddr());
    EXPECT_TRUE(write_byte(200, 1) & kSwitchError); // not a byte the host may write
}

TEST(SdCardModel, FaultsMakeBlocksMissingOrDamaged) {
    Card c(options(SdCardKind::SdV2High));
    c.select();
    c.card.fail_read(3);
    c.card.corrupt_read(4);
    c.card.fail_write(5);
    std::vector<uint8_t> block(512);
    c.cmd(17, 3);
    EXPECT_EQ(c.card.read_block(block.data(), 512), SdBlock::Missing);
    c.cmd(12);
    c.cmd(17, 4);
    EXPECT_EQ(c.card.read_block(block.data(), 512), SdBlock::BadCrc);
    c.cmd(24, 5);
    EXPECT_EQ(c.card.write_block(block.data(), 512, c.now), SdBlock::BadCrc);
    c.card.set_silent(true);
    EXPECT_EQ(c.cmd(13, (uint32_t)c.rca << 16).kind, SdResponseKind::None);
    c.card.clear_faults();
    EXPECT_EQ(c.cmd(13, (uint32_t)c.rca << 16).kind, SdResponseKind::Short);
}

TEST(SdCardModel, ResponseFaultsSkipThenDamage) {
    Card c(options(SdCardKind::SdV2High));
    c.select();
    c.card.corrupt_responses(13, 1, 1);
    EXPECT_FALSE(c.cmd(13, (uint32_t)c.rca << 16).bad_crc);
    EXPECT_TRUE(c.cmd(13, (uint32_t)c.rca << 16).bad_crc);
    EXPECT_FALSE(c.cmd(13, (uint32_t)c.rca << 16).bad_crc);
}

TEST(SdCardModel, CountsEveryCommandAndApplicationCommandsApart) {
    Card c(options(SdCardKind::SdV2High));
    c.select();
    c.acmd(51);
    EXPECT_EQ(c.card.counters().by_command.at(151), 1u);
    EXPECT_EQ(c.card.counters().by_command.at(7), 1u);
}

} // namespace
