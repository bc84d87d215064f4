// UCPD1's frames by DMA against the UCPD1 and GPDMA1 models: a frame that arrives while the
// processor is masked is stored whole and handed on when the mask lifts, and what the buffer
// cannot hold alone (a longer frame, a retry that followed) is told apart by the counts.
#include <gtest/gtest.h>

#include <vector>

#include <hal/cortex/kova_hal_cortex_deadline.h>
#include <hal/kova_hal.h>
#include <hal/kova_hal_interrupt.h>
#include <hal/ucpd/kova_hal_ucpd.h>
#include <kova/core/critical.h>
#include <models/ucpd/ucpd_model.h>
#include <models/ucpd/usbc_source.h>

#include "firmware_harness.h"

namespace {

struct Received {
    KovaHalUcpdRx rx;
    std::vector<uint8_t> data;
    uint64_t cycle;
};

std::vector<Received> g_received;
uint8_t g_buffer[32];
sim::Machine* g_machine = nullptr;

void on_cc(uint8_t, uint8_t, void*) {}
void on_hard_reset(void*) {}
void on_rx(const KovaHalUcpdRx* rx, void*) {
    g_received.push_back(
        {*rx, std::vector<uint8_t>(g_buffer, g_buffer + rx->stored), g_machine->cycles()});
}
void on_tx(void*) {}
const KovaHalUcpdCallbacks kCallbacks = {on_cc, on_hard_reset, on_rx, on_tx};

void spin_us(uint64_t us) {
    KovaHalCortexDeadline deadline;
    kova_hal_cortex_deadline_start(&deadline, us);
    while (!kova_hal_cortex_deadline_expired(&deadline)) {
    }
}

// A Source_Capabilities-like payload of `objects` objects.
std::vector<uint8_t> payload(unsigned objects) {
    std::vector<uint8_t> p = {0x61, (uint8_t)(0x01 | (objects << 4))};
    for (unsigned i = 0; i < 4 * objects; i++)
        p.push_back((uint8_t)(0x10 + i));
    return p;
}

struct Case {
    const char* name;
    unsigned objects;
    unsigned copies;  // sent back to back
    uint64_t mask_us; // interrupts masked from the first frame's start for this long
    uint32_t size, stored;
    bool overrun;
};

class UcpdDma : public ::testing::TestWithParam<Case> {};

TEST_P(UcpdDma, FrameIsStoredWholeAndHandedOnWhenTheMaskLifts) {
    const Case& c = GetParam();
    test::Board board;
    g_machine = &board.machine();
    g_received.clear();
    auto ucpd = sim::attach_ucpd1(board.machine());
    sim::UsbcSource source(board.machine(), *ucpd);
    source.set_cc_raw(3, 0, 1);
    uint64_t unmasked = 0;
    ASSERT_EQ(
        board.run([&] {
            kova_hal_init_early();
            kova_hal_interrupt_init();
            kova_hal_ucpd_start(&kCallbacks, nullptr);
            kova_hal_ucpd_attach(1, g_buffer, sizeof(g_buffer));
            {
                KOVA_CRITICAL_ENTER();
                for (unsigned i = 0; i < c.copies; i++)
                    source.send_raw(payload(c.objects));
                spin_us(c.mask_us);
                unmasked = board.machine().cycles();
                KOVA_CRITICAL_EXIT();
            }
            spin_us(5000);
        }),
        sim::RunResult::Condition)
        << board.log();
    ASSERT_EQ(g_received.size(), 1u);
    const Received& r = g_received[0];
    EXPECT_FALSE(r.rx.error);
    EXPECT_EQ(r.rx.ord_set, 0u);
    EXPECT_EQ(r.rx.size, c.size);
    EXPECT_EQ(r.rx.stored, c.stored);
    EXPECT_EQ(r.rx.overrun, c.overrun);
    std::vector<uint8_t> want = payload(c.objects);
    want.resize(std::min<size_t>(want.size(), r.data.size()));
    EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + want.size()), want);
    EXPECT_GE(r.cycle, unmasked); // handled once the mask lifted, not before
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    UcpdDma,
    ::testing::Values(
        Case{"two_objects_unmasked", 2, 1, 0, 14, 14, false},
        Case{"two_objects_masked", 2, 1, 3000, 14, 14, false},
        Case{"seven_objects_masked_tail_dropped", 7, 1, 3000, 34, 32, true},
        Case{"retry_followed_in_while_masked", 2, 2, 3000, 14, 28, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
