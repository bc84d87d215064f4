#include "clock_controller.h"

#include <cstdio>
#include <map>

#include "../../cpu/bus.h"
#include "../../cpu/cpu.h"
#include "../../cpu/machine.h"
#include "../board_view.h"
#include "../regs/flash.h"
#include "../regs/pwr.h"
#include "../regs/rcc.h"

namespace sim {

using namespace regs;

namespace {

constexpr uint64_t kMHz = 1'000'000;
constexpr uint64_t kHsi16Hz = 16 * kMHz;

// MSIS/MSIK frequency of each MSIxRANGE code; 4 MHz is the reset range.
constexpr uint64_t kMsiHz[16] = {
    48'000'000,
    24'000'000,
    16'000'000,
    12'000'000,
    4'000'000,
    2'000'000,
    1'330'000,
    1'000'000,
    3'072'000,
    1'536'000,
    1'024'000,
    768'000,
    400'000,
    200'000,
    133'000,
    100'000};
constexpr uint64_t kResetMsiHz = 4'000'000;

// Highest system clock of each voltage range, by VOS (0 = range 4 ... 3 = range 1), and the
// highest HCLK each number of flash wait states allows in that range.
constexpr uint64_t kRangeMaxHz[4] = {25 * kMHz, 55 * kMHz, 110 * kMHz, 160 * kMHz};
const std::vector<uint64_t> kWaitStateMaxHz[4] = {
    {12 * kMHz, 25 * kMHz},
    {24 * kMHz, 48 * kMHz, 55 * kMHz},
    {30 * kMHz, 60 * kMHz, 90 * kMHz, 110 * kMHz},
    {32 * kMHz, 64 * kMHz, 96 * kMHz, 128 * kMHz, 160 * kMHz}};
// Above this HCLK ranges 1 and 2 need the EPOD booster.
constexpr uint64_t kBoostAboveHz = 55 * kMHz;

// PLL1 limits: input after M (by PLL1RGE), VCO.
constexpr uint64_t kPllInLowMin = 4 * kMHz, kPllInLowMax = 8 * kMHz;
constexpr uint64_t kPllInHighMin = 8 * kMHz, kPllInHighMax = 16 * kMHz;
constexpr uint64_t kVcoMin = 128 * kMHz, kVcoMax = 544 * kMHz;

constexpr uint32_t kSwMsis = 0, kSwHsi16 = 1, kSwHse = 2, kSwPll1 = 3;
constexpr uint32_t kSrcMsis = 1, kSrcHsi16 = 2;

constexpr uint32_t kOnBits = RCC_CR_MSISON | RCC_CR_MSIKON | RCC_CR_HSION | RCC_CR_HSI48ON |
                             RCC_CR_HSEON | RCC_CR_PLL1ON | RCC_CR_PLL2ON | RCC_CR_PLL3ON;
constexpr uint32_t kReadyBits = RCC_CR_MSISRDY | RCC_CR_MSIKRDY | RCC_CR_HSIRDY | RCC_CR_HSI48RDY |
                                RCC_CR_HSERDY | RCC_CR_PLL1RDY | RCC_CR_PLL2RDY | RCC_CR_PLL3RDY;
constexpr uint32_t kPll1OutputEnables =
    RCC_PLL1CFGR_PLL1PEN | RCC_PLL1CFGR_PLL1QEN | RCC_PLL1CFGR_PLL1REN;

uint32_t field(uint32_t value, uint32_t mask, uint32_t pos) {
    return (value & mask) >> pos;
}

uint32_t ahb_divider(uint32_t hpre) {
    static constexpr uint32_t kDividers[] = {2, 4, 8, 16, 64, 128, 256, 512};
    return hpre < 8 ? 1 : kDividers[hpre - 8];
}

uint32_t apb_divider(uint32_t ppre) {
    return ppre < 4 ? 1 : 2u << (ppre - 4);
}

std::string mhz(uint64_t hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g MHz", (double)hz / kMHz);
    return text;
}

std::map<const Machine*, std::weak_ptr<ClockController>>& registry() {
    static std::map<const Machine*, std::weak_ptr<ClockController>> controllers;
    return controllers;
}

} // namespace

ClockController::ClockController(Machine& machine) : machine_(machine) {
    // From reset the system runs on MSIS at 4 MHz, MSIK runs too, range 4, no wait states.
    set_reg(RCC_CR_OFFSET, RCC_CR_MSISON | RCC_CR_MSISRDY | RCC_CR_MSIKON | RCC_CR_MSIKRDY);
}

uint32_t ClockController::reg(uint32_t offset) const {
    return machine_.bus().stored(RCC_BASE + offset, 4);
}

void ClockController::set_reg(uint32_t offset, uint32_t value) {
    machine_.bus().store(RCC_BASE + offset, 4, value);
}

uint32_t ClockController::vosr() const {
    return machine_.bus().stored(PWR_BASE + PWR_VOSR_OFFSET, 4);
}

uint64_t ClockController::msis_hz() const {
    uint32_t icscr1 = reg(RCC_ICSCR1_OFFSET);
    if (!(icscr1 & RCC_ICSCR1_MSIRGSEL))
        return kResetMsiHz;
    return kMsiHz[field(icscr1, RCC_ICSCR1_MSISRANGE_Msk, RCC_ICSCR1_MSISRANGE_Pos)];
}

std::string ClockController::pll1_check(uint32_t cfgr, uint32_t divr) const {
    uint32_t cr = reg(RCC_CR_OFFSET);
    uint64_t source = 0;
    switch (field(cfgr, RCC_PLL1CFGR_PLL1SRC_Msk, RCC_PLL1CFGR_PLL1SRC_Pos)) {
    case kSrcMsis:
        source = (cr & RCC_CR_MSISON) ? msis_hz() : 0;
        break;
    case kSrcHsi16:
        source = (cr & RCC_CR_HSION) ? kHsi16Hz : 0;
        break;
    default: // none, or HSE, which this board does not have
        break;
    }
    if (!source)
        return "PLL1 turned on without a running source";
    uint64_t in = source / (field(cfgr, RCC_PLL1CFGR_PLL1M_Msk, RCC_PLL1CFGR_PLL1M_Pos) + 1);
    bool high = field(cfgr, RCC_PLL1CFGR_PLL1RGE_Msk, RCC_PLL1CFGR_PLL1RGE_Pos) >= 2;
    uint64_t in_min = high ? kPllInHighMin : kPllInLowMin;
    uint64_t in_max = high ? kPllInHighMax : kPllInLowMax;
    if (in < in_min || in > in_max)
        return "PLL1 input " + mhz(in) + " outside its range of " + mhz(in_min) + " to " +
               mhz(in_max);
    uint32_t n = field(divr, RCC_PLL1DIVR_PLL1N_Msk, RCC_PLL1DIVR_PLL1N_Pos) + 1;
    uint64_t vco = in * n;
    if (n < 4 || vco < kVcoMin || vco > kVcoMax)
        return "PLL1 VCO " + mhz(vco) + " (N " + std::to_string(n) + ") outside " + mhz(kVcoMin) +
               " to " + mhz(kVcoMax);
    return "";
}

ClockTree ClockController::tree_for(uint32_t cfgr1, uint32_t cfgr2, uint32_t cfgr3) const {
    ClockTree t{};
    uint32_t cr = reg(RCC_CR_OFFSET), cfgr = reg(RCC_PLL1CFGR_OFFSET);
    uint32_t divr = reg(RCC_PLL1DIVR_OFFSET);
    if ((cr & RCC_CR_PLL1RDY) && pll1_check(cfgr, divr).empty()) {
        uint64_t source =
            field(cfgr, RCC_PLL1CFGR_PLL1SRC_Msk, RCC_PLL1CFGR_PLL1SRC_Pos) == kSrcMsis ? msis_hz()
                                                                                        : kHsi16Hz;
        uint64_t vco = source / (field(cfgr, RCC_PLL1CFGR_PLL1M_Msk, RCC_PLL1CFGR_PLL1M_Pos) + 1) *
                       (field(divr, RCC_PLL1DIVR_PLL1N_Msk, RCC_PLL1DIVR_PLL1N_Pos) + 1);
        auto out = [&](uint32_t enable, uint32_t mask, uint32_t pos) -> uint64_t {
            return (cfgr & enable) ? vco / (field(divr, mask, pos) + 1) : 0;
        };
        t.pll1_p = out(RCC_PLL1CFGR_PLL1PEN, RCC_PLL1DIVR_PLL1P_Msk, RCC_PLL1DIVR_PLL1P_Pos);
        t.pll1_q = out(RCC_PLL1CFGR_PLL1QEN, RCC_PLL1DIVR_PLL1Q_Msk, RCC_PLL1DIVR_PLL1Q_Pos);
        t.pll1_r = out(RCC_PLL1CFGR_PLL1REN, RCC_PLL1DIVR_PLL1R_Msk, RCC_PLL1DIVR_PLL1R_Pos);
    }
    switch (field(cfgr1, RCC_CFGR1_SW_Msk, RCC_CFGR1_SW_Pos)) {
    case kSwMsis:
        t.sysclk = msis_hz();
        break;
    case kSwHsi16:
        t.sysclk = kHsi16Hz;
        break;
    case kSwPll1:
        t.sysclk = t.pll1_r;
        break;
    default:
        break;
    }
    t.hclk = t.sysclk / ahb_divider(field(cfgr2, RCC_CFGR2_HPRE_Msk, RCC_CFGR2_HPRE_Pos));
    t.pclk1 = t.hclk / apb_divider(field(cfgr2, RCC_CFGR2_PPRE1_Msk, RCC_CFGR2_PPRE1_Pos));
    t.pclk2 = t.hclk / apb_divider(field(cfgr2, RCC_CFGR2_PPRE2_Msk, RCC_CFGR2_PPRE2_Pos));
    t.pclk3 = t.hclk / apb_divider(field(cfgr3, RCC_CFGR3_PPRE3_Msk, RCC_CFGR3_PPRE3_Pos));
    t.hsi16 = (cr & RCC_CR_HSION) ? kHsi16Hz : 0;
    t.msik = (cr & RCC_CR_MSIKON) ? kResetMsiHz : 0;
    return t;
}

ClockTree ClockController::tree() const {
    return tree_for(reg(RCC_CFGR1_OFFSET), reg(RCC_CFGR2_OFFSET), reg(RCC_CFGR3_OFFSET));
}

std::string ClockController::limits_check(const ClockTree& t, uint32_t vosr) const {
    uint32_t vos = field(vosr, PWR_VOSR_VOS_Msk, PWR_VOSR_VOS_Pos);
    std::string range = "voltage range " + std::to_string(4 - vos);
    uint64_t max = kRangeMaxHz[vos];
    for (auto [name, hz] :
         {std::pair{"system clock", t.sysclk},
          {"PLL1 P", t.pll1_p},
          {"PLL1 Q", t.pll1_q},
          {"PLL1 R", t.pll1_r}})
        if (hz > max)
            return std::string(name) + " " + mhz(hz) + " above the " + mhz(max) + " of " + range;
    if (t.hclk > kBoostAboveHz && !(vosr & PWR_VOSR_BOOSTRDY))
        return "HCLK " + mhz(t.hclk) + " without the EPOD booster";
    uint32_t latency = field(
        machine_.bus().read(FLASH_R_BASE + FLASH_ACR_OFFSET, 4),
        FLASH_ACR_LATENCY_Msk,
        FLASH_ACR_LATENCY_Pos);
    const std::vector<uint64_t>& steps = kWaitStateMaxHz[vos];
    uint32_t needed = 0;
    while (needed < steps.size() && t.hclk > steps[needed])
        needed++;
    if (latency < needed)
        return "HCLK " + mhz(t.hclk) + " with " + std::to_string(latency) + " flash wait states (" +
               range + " needs " + std::to_string(needed) + ")";
    return "";
}

void ClockController::refuse(const std::string& what) {
    faults_.push_back(what);
    std::string line = "\r\n[board] clock controller refused: " + what + "\r\n";
    machine_.log_write(line.data(), line.size());
    if (machine_.cpu().firmware_executing())
        machine_.cpu().halt();
}

uint32_t ClockController::read(uint32_t offset) {
    return reg(offset);
}

void ClockController::write(uint32_t offset, uint32_t value) {
    uint32_t cr = reg(RCC_CR_OFFSET);
    uint32_t sws = field(reg(RCC_CFGR1_OFFSET), RCC_CFGR1_SWS_Msk, RCC_CFGR1_SWS_Pos);
    switch (offset) {
    case RCC_CR_OFFSET: {
        uint32_t on = value & kOnBits;
        // The clock that runs the system cannot be stopped.
        if (sws == kSwMsis)
            on |= RCC_CR_MSISON;
        if (sws == kSwHsi16)
            on |= RCC_CR_HSION;
        if (sws == kSwPll1 && !(on & RCC_CR_PLL1ON)) {
            refuse("PLL1 turned off while it clocks the system");
            on |= RCC_CR_PLL1ON;
        }
        if ((on & RCC_CR_PLL1ON) && !(cr & RCC_CR_PLL1ON)) {
            std::string fault = pll1_check(reg(RCC_PLL1CFGR_OFFSET), reg(RCC_PLL1DIVR_OFFSET));
            if (!fault.empty()) {
                refuse(fault);
                on &= ~RCC_CR_PLL1ON;
            } else {
                pll1_lock_ = machine_.schedule(kPllLockCycles, [this] {
                    pll1_lock_ = 0;
                    uint32_t now = reg(RCC_CR_OFFSET);
                    if (now & RCC_CR_PLL1ON)
                        set_reg(RCC_CR_OFFSET, now | RCC_CR_PLL1RDY);
                });
            }
        }
        if (!(on & RCC_CR_PLL1ON) && pll1_lock_) {
            machine_.cancel(pll1_lock_);
            pll1_lock_ = 0;
        }
        uint32_t ready = 0;
        if (on & RCC_CR_MSISON)
            ready |= RCC_CR_MSISRDY;
        if (on & RCC_CR_MSIKON)
            ready |= RCC_CR_MSIKRDY;
        if (on & RCC_CR_HSION)
            ready |= RCC_CR_HSIRDY;
        if (on & RCC_CR_HSI48ON)
            ready |= RCC_CR_HSI48RDY;
        if (on & RCC_CR_PLL2ON)
            ready |= RCC_CR_PLL2RDY;
        if (on & RCC_CR_PLL3ON)
            ready |= RCC_CR_PLL3RDY;
        if ((on & RCC_CR_PLL1ON) && (cr & RCC_CR_PLL1RDY))
            ready |= RCC_CR_PLL1RDY;
        set_reg(offset, (value & ~(kOnBits | kReadyBits)) | on | ready);
        return;
    }
    case RCC_PLL1CFGR_OFFSET:
    case RCC_PLL1DIVR_OFFSET: {
        // Only the output enables may change while PLL1 runs.
        uint32_t keep = offset == RCC_PLL1CFGR_OFFSET ? kPll1OutputEnables : 0;
        if ((cr & (RCC_CR_PLL1ON | RCC_CR_PLL1RDY)) && ((value ^ reg(offset)) & ~keep)) {
            refuse("PLL1 settings written while PLL1 runs");
            return;
        }
        set_reg(offset, value);
        return;
    }
    case RCC_CFGR1_OFFSET: {
        uint32_t sw = field(value, RCC_CFGR1_SW_Msk, RCC_CFGR1_SW_Pos);
        static const char* const kNames[] = {"MSIS", "HSI16", "HSE", "PLL1"};
        static constexpr uint32_t kReady[] = {
            RCC_CR_MSISRDY, RCC_CR_HSIRDY, RCC_CR_HSERDY, RCC_CR_PLL1RDY};
        if (sw != sws && !(cr & kReady[sw])) {
            refuse(std::string("system clock switched to ") + kNames[sw] + " before it is ready");
            return;
        }
        if (sw == kSwPll1 && sw != sws && !(reg(RCC_PLL1CFGR_OFFSET) & RCC_PLL1CFGR_PLL1REN)) {
            refuse("system clock switched to PLL1 with its R output off");
            return;
        }
        uint32_t next = (value & ~RCC_CFGR1_SWS_Msk) | (sw << RCC_CFGR1_SWS_Pos);
        std::string fault =
            limits_check(tree_for(next, reg(RCC_CFGR2_OFFSET), reg(RCC_CFGR3_OFFSET)), vosr());
        if (!fault.empty()) {
            refuse(fault);
            return;
        }
        set_reg(offset, next);
        return;
    }
    case RCC_CFGR2_OFFSET:
    case RCC_CFGR3_OFFSET:
    case RCC_ICSCR1_OFFSET: {
        uint32_t old = reg(offset);
        set_reg(offset, value);
        std::string fault = limits_check(tree(), vosr());
        if (!fault.empty()) {
            set_reg(offset, old);
            refuse(fault);
        }
        return;
    }
    default:
        set_reg(offset, value);
    }
}

uint32_t ClockController::read_vosr() {
    return vosr();
}

void ClockController::write_vosr(uint32_t value) {
    // The regulator and the booster settle at once: VOSRDY and BOOSTRDY follow the request.
    uint32_t next = value & ~(PWR_VOSR_VOSRDY | PWR_VOSR_BOOSTRDY);
    next |= PWR_VOSR_VOSRDY;
    if (next & PWR_VOSR_BOOSTEN)
        next |= PWR_VOSR_BOOSTRDY;
    std::string fault = limits_check(tree(), next);
    if (!fault.empty()) {
        refuse(fault);
        return;
    }
    machine_.bus().store(PWR_BASE + PWR_VOSR_OFFSET, 4, next);
}

std::shared_ptr<ClockController> attach_clock_controller(Machine& machine) {
    auto model = std::make_shared<ClockController>(machine);
    machine.bus().attach(
        RCC_BASE,
        RCC_SPAN,
        BusDevice{
            [model](uint32_t offset, uint32_t width) {
                uint32_t word = model->read(offset & ~3u);
                return (word >> (8 * (offset & 3))) &
                       (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
            },
            [model](uint32_t offset, uint32_t, uint32_t value) {
                model->write(offset & ~3u, value);
            }});
    machine.bus().attach(
        PWR_BASE + PWR_VOSR_OFFSET,
        4,
        BusDevice{
            [model](uint32_t, uint32_t) { return model->read_vosr(); },
            [model](uint32_t, uint32_t, uint32_t value) { model->write_vosr(value); }});
    registry()[&machine] = model;
    return model;
}

uint64_t board_spi_kernel_hz(Machine& machine, int spi, bool apb2) {
    ClockTree t = board_clocks(machine);
    uint32_t ccipr1 = machine.bus().stored(RCC_BASE + RCC_CCIPR1_OFFSET, 4);
    uint32_t select = spi == 1 ? field(ccipr1, RCC_CCIPR1_SPI1SEL_Msk, RCC_CCIPR1_SPI1SEL_Pos)
                               : field(ccipr1, RCC_CCIPR1_SPI2SEL_Msk, RCC_CCIPR1_SPI2SEL_Pos);
    switch (select) {
    case 0:
        return apb2 ? t.pclk2 : t.pclk1;
    case 1:
        return t.sysclk;
    case 2:
        return t.hsi16;
    default:
        return t.msik;
    }
}

ClockController* board_clock_controller(Machine& machine) {
    auto it = registry().find(&machine);
    if (it == registry().end())
        return nullptr;
    return it->second.lock().get();
}

} // namespace sim
