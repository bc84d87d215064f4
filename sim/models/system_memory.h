#pragma once
// A stand-in for the STM32U5's system memory, where the built-in boot loader lives: its vector
// table at 0x0BF90000 (an initial stack pointer and a reset entry) and, at that entry, code that
// records how the firmware entered it and halts the CPU, as the firmware is gone from then on.

#include <cstdint>
#include <memory>
#include <optional>

namespace sim {

class Machine;

// The processor's state as the boot loader found it.
struct BootloaderEntry {
    uint32_t primask = 0;
    uint32_t basepri = 0;
    uint32_t systick_ctrl = 0;
    uint32_t vtor = 0;
    uint32_t msp = 0;
    uint32_t control = 0;
    uint32_t entry = 0;
    unsigned lines_enabled = 0; // device interrupt lines still enabled
    unsigned lines_pending = 0; // device interrupt lines (and PendSV, SysTick) still pending
};

class SystemMemory {
  public:
    static constexpr uint32_t kBase = 0x0BF90000;
    static constexpr uint32_t kInitialSp = 0x20003F00;
    static constexpr uint32_t kReset = 0x0BF99B5D;

    explicit SystemMemory(Machine& machine);
    // Set once the firmware has branched to the reset entry.
    const std::optional<BootloaderEntry>& entered() const { return entered_; }
    // The boot loader's first instruction: notes the processor's state.
    void enter();

  private:
    Machine& machine_;
    std::optional<BootloaderEntry> entered_;
};

std::shared_ptr<SystemMemory> attach_system_memory(Machine& machine);

} // namespace sim
