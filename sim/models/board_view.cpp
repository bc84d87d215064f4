#include "board_view.h"

#include "../cpu/bus.h"
#include "../cpu/machine.h"
#include "clock/clock_controller.h"
#include "regs/gpio.h"
#include "regs/rcc.h"

namespace sim {

using namespace regs;

namespace {

uint32_t ahb_divider(uint32_t hpre) {
    if (!(hpre & 0x8u))
        return 1;
    static constexpr uint32_t kDividers[] = {2, 4, 8, 16, 64, 128, 256, 512};
    return kDividers[hpre & 0x7u];
}

uint32_t apb_divider(uint32_t ppre) {
    return (ppre & 0x4u) ? 2u << (ppre & 0x3u) : 1u;
}

uint32_t gpio(Machine& machine, int port, uint32_t offset) {
    return machine.bus().read(GPIOA_BASE + (uint32_t)port * (GPIOB_BASE - GPIOA_BASE) + offset, 4);
}

} // namespace

ClockTree board_clocks(Machine& machine) {
    if (ClockController* rcc = board_clock_controller(machine))
        return rcc->tree();
    // A model tested on its own sees the tree the firmware sets up: 160 MHz everywhere, with only
    // the bus prescalers counting.
    uint32_t cfgr2 = machine.bus().stored(RCC_BASE + RCC_CFGR2_OFFSET, 4);
    ClockTree t{};
    t.sysclk = t.pll1_r = kCpuHz;
    t.hclk = kCpuHz / ahb_divider((cfgr2 & RCC_CFGR2_HPRE_Msk) >> RCC_CFGR2_HPRE_Pos);
    t.pclk1 = t.hclk / apb_divider((cfgr2 & RCC_CFGR2_PPRE1_Msk) >> RCC_CFGR2_PPRE1_Pos);
    t.pclk2 = t.hclk / apb_divider((cfgr2 & RCC_CFGR2_PPRE2_Msk) >> RCC_CFGR2_PPRE2_Pos);
    t.pclk3 = t.hclk;
    t.hsi16 = (machine.bus().stored(RCC_BASE + RCC_CR_OFFSET, 4) & RCC_CR_HSION) ? 16'000'000 : 0;
    t.msik = 4'000'000;
    return t;
}

uint64_t board_pclk_hz(Machine& machine, bool apb2) {
    ClockTree t = board_clocks(machine);
    return apb2 ? t.pclk2 : t.pclk1;
}

uint64_t board_sysclk_hz(Machine& machine) {
    return board_clocks(machine).sysclk;
}

bool board_pin_alternate(Machine& machine, int port, int pin, uint32_t function) {
    if (port < 0)
        return false;
    uint32_t enr = machine.bus().stored(RCC_BASE + RCC_AHB2ENR1_OFFSET, 4);
    if (!(enr & RCC_AHB2ENR1_GPIOAEN << port))
        return false;
    uint32_t mode = (gpio(machine, port, GPIO_MODER_OFFSET) >> (GPIO_MODER_MODE1_Pos * pin)) &
                    GPIO_MODER_MODE0_Msk;
    uint32_t afr = gpio(machine, port, GPIO_AFR_OFFSET + 4u * (uint32_t)(pin / 8));
    return mode == GPIO_MODER_MODE0_ALTERNATE &&
           ((afr >> (GPIO_AFRL_AFSEL1_Pos * (pin % 8))) & GPIO_AFRL_AFSEL0_Msk) == function;
}

bool board_pin_open_drain(Machine& machine, int port, int pin) {
    return (gpio(machine, port, GPIO_OTYPER_OFFSET) >> pin) & GPIO_OTYPER_OT0;
}

} // namespace sim
