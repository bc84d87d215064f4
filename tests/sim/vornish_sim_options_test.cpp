// vornish-sim's --plain filter and --fault grammar on their own.
#include <gtest/gtest.h>

#include "fault_spec.h"
#include "plain_log.h"

namespace {

TEST(PlainLog, DropsColourAndCarriageReturnsWhereverThePiecesSplit) {
    const std::string log =
        "12 \x1b[0;32m[I][Tag] \x1b[0mhello\r\n13 \x1b[0;31m[E][T] \x1b[0mx\r\n";
    const std::string want = "12 [I][Tag] hello\n13 [E][T] x\n";
    // Every split point, so that a sequence or a line end across two pieces is covered.
    for (size_t cut = 0; cut <= log.size(); cut++) {
        vornish_sim::PlainLog plain;
        std::string got = plain.feed(log.data(), cut);
        got += plain.feed(log.data() + cut, log.size() - cut);
        EXPECT_EQ(got, want) << "split at " << cut;
    }
    vornish_sim::PlainLog lone;
    EXPECT_EQ(lone.feed("a\rb\n", 4), "a\nb\n");
}

TEST(FaultSpec, ParsesEachFormAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        vornish_sim::FaultSpec::Kind kind;
        uint64_t at_ms;
        unsigned percent;
    };
    using K = vornish_sim::FaultSpec;
    const Case cases[] = {
        {"card-pulled@1500", true, K::CardPulled, 1500, 0},
        {"card-silent@0", true, K::CardSilent, 0, 0},
        {"siwx917-silent:send-prompt", true, K::Siwx917Silent, 0, 0},
        {"siwx917-install-fails", true, K::Siwx917InstallFails, 0, 0},
        {"battery:5", true, K::Battery, 0, 5},
        {"battery:100", true, K::Battery, 0, 100},
        {"battery:101", false, K::Battery, 0, 0},
        {"battery:-1", false, K::Battery, 0, 0},
        {"card-pulled@", false, K::CardPulled, 0, 0},
        {"card-pulled@1.5", false, K::CardPulled, 0, 0},
        {"card-pulled@99999999999999", false, K::CardPulled, 0, 0},
        {"siwx917-silent:", false, K::Siwx917Silent, 0, 0},
        {"siwx917-silent:menus", false, K::Siwx917Silent, 0, 0},
        {"siwx917-install-fails-twice", false, K::Siwx917InstallFails, 0, 0},
        {"", false, K::CardPulled, 0, 0},
    };
    for (const Case& c : cases) {
        vornish_sim::FaultSpec fault;
        std::string error;
        ASSERT_EQ(vornish_sim::fault_spec_parse(c.text, &fault, &error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(fault.kind, c.kind) << c.text;
        EXPECT_EQ(fault.at_ms, c.at_ms) << c.text;
        EXPECT_EQ(fault.percent, c.percent) << c.text;
    }
    vornish_sim::FaultSpec silent;
    std::string error;
    ASSERT_TRUE(vornish_sim::fault_spec_parse("siwx917-silent:result", &silent, &error));
    EXPECT_EQ(silent.prompt, sim::Siwx917Prompt::Result);
}

} // namespace
