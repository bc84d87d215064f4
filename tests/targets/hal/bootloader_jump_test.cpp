// Leaving the firmware for the built-in DFU boot loader: after the bring-up's undoing, the boot
// loader is entered through system memory's vector table with nothing of this firmware left to
// run (interrupts masked, every line off and cleared, SysTick off, no DMA running), its own
// vector table and its own main stack.
#include <gtest/gtest.h>

#include <hal/dma/kova_hal_dma.h>
#include <hal/kova_hal.h>
#include <hal/kova_hal_interrupt.h>
#include <models/gpdma/gpdma_model.h>
#include <models/system_memory.h>

#include "firmware_harness.h"
#include "gpdma.h"

namespace {

uint32_t g_channel = 0;

void nothing(void*) {}

// The state a running firmware leaves behind: an interrupt line enabled and pending, a DMA
// channel under way, SysTick ticking (the kernel runs).
void leave_for_the_bootloader() {
    kova_hal_init_early();
    kova_hal_interrupt_init();
    kova_hal_interrupt_set_isr(KovaHalInterruptIdUCPD1, nothing, nullptr);
    g_channel = kova_hal_dma_channel_alloc();
    GPDMA_Channel_Type* ch = GPDMA1_CHANNEL(g_channel);
    ch->CTR2 = 91;
    ch->CBR1 = 32;
    ch->CCR = GPDMA_CCR_EN;
    kova_hal_deinit_early();
    kova_hal_jump_to_bootloader();
}

TEST(BootloaderJump, EntersSystemMemoryWithNothingOfTheFirmwareLeftRunning) {
    test::Board board;
    auto dma = sim::attach_gpdma1(board.machine());
    auto sysmem = sim::attach_system_memory(board.machine());
    board.expect_halt(test::Halt::Stop);
    EXPECT_EQ(board.run(leave_for_the_bootloader), sim::RunResult::Halted) << board.log();
    ASSERT_TRUE(sysmem->entered().has_value()) << board.log();
    const sim::BootloaderEntry& e = *sysmem->entered();
    EXPECT_EQ(e.entry, sim::SystemMemory::kReset);
    EXPECT_EQ(e.msp, sim::SystemMemory::kInitialSp);
    EXPECT_EQ(e.control, 0u); // main stack, privileged, no floating-point context
    EXPECT_EQ(e.vtor, sim::SystemMemory::kBase);
    EXPECT_EQ(e.primask, 1u);
    EXPECT_EQ(e.basepri, 0u);
    EXPECT_EQ(e.systick_ctrl & 3u, 0u);
    EXPECT_EQ(e.lines_enabled, 0u);
    EXPECT_EQ(e.lines_pending, 0u);
    EXPECT_FALSE(dma->channel_enabled(g_channel));
    EXPECT_FALSE(board.machine().reset_requested());
}

TEST(BootloaderJump, WithoutABootLoaderTheBranchFaults) {
    test::Board board;
    auto dma = sim::attach_gpdma1(board.machine());
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(board.run(leave_for_the_bootloader), sim::RunResult::Halted);
    EXPECT_NE(board.log().find("HardFault"), std::string::npos) << board.log();
}

} // namespace
