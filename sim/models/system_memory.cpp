#include "system_memory.h"

#include "../cpu/bus.h"
#include "../cpu/cpu.h"
#include "../cpu/machine.h"

namespace sim {

namespace {
constexpr uintptr_t kSysTickCtrl = 0xE000E010, kVtor = 0xE000ED08;
} // namespace

SystemMemory::SystemMemory(Machine& machine) : machine_(machine) {}

void SystemMemory::enter() {
    Cpu& cpu = machine_.cpu();
    BootloaderEntry e;
    e.primask = cpu.primask();
    e.basepri = cpu.basepri();
    cpu.core_read(kSysTickCtrl, 4, e.systick_ctrl);
    cpu.core_read(kVtor, 4, e.vtor);
    e.msp = cpu.msp();
    e.control = cpu.control();
    e.entry = kReset;
    for (uint32_t exception = 14; exception < kExceptionCount; exception++) {
        if (exception >= 16 && cpu.is_enabled(exception))
            e.lines_enabled++;
        if (cpu.is_pending(exception))
            e.lines_pending++;
    }
    entered_ = e;
}

std::shared_ptr<SystemMemory> attach_system_memory(Machine& machine) {
    auto model = std::make_shared<SystemMemory>(machine);
    std::weak_ptr<SystemMemory> weak = model;
    machine.cpu().map_program(SystemMemory::kReset, [weak] {
        if (auto m = weak.lock())
            m->enter();
    });
    machine.bus().attach(
        SystemMemory::kBase,
        0x400,
        BusDevice{
            [](uint32_t offset, uint32_t) -> uint32_t {
                if (offset == 0)
                    return SystemMemory::kInitialSp;
                if (offset == 4)
                    return SystemMemory::kReset;
                return 0xFFFFFFFFu;
            },
            [](uint32_t, uint32_t, uint32_t) {}}); // read-only
    return model;
}

} // namespace sim
