#pragma once
// The reset and clock controller (RCC) with the power controller's voltage scaling (PWR VOSR) and
// the flash wait states it depends on, as the simulated board's clock tree.
//
// It keeps its registers in the bus's default register file (other models read the clock enables
// there) and decodes them with its own view (../regs). The oscillators are ready as soon as they
// are on (the board has no HSE crystal: HSERDY never sets), PLL1 locks kPllLockCycles after it is
// turned on, SWS follows SW, VOSRDY and BOOSTRDY follow VOS and BOOSTEN.
//
// It refuses what the reference manual forbids, naming it in faults() and in the log, and halts
// the CPU when firmware did it (the part would run out of its limits, so nothing after it could
// be trusted): a PLL1 input, VCO or output out of range; PLL1 settings changed while it runs;
// PLL1 stopped while it clocks the system; a switch to a clock that is not ready; a system or bus
// clock above the voltage range's limit, above 55 MHz without the EPOD booster, or with fewer
// flash wait states than the frequency needs; a voltage range lowered below the running clock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Machine;

// The frequencies the clock tree gives, in Hz (0: the clock is off).
struct ClockTree {
    uint64_t sysclk, hclk, pclk1, pclk2, pclk3;
    uint64_t pll1_p, pll1_q, pll1_r;
    uint64_t hsi16, msik;
};

class ClockController {
  public:
    // Shorter than the part's lock time, so that the start-up costs the rest of a run next to
    // nothing; long enough that a switch which does not wait for the lock is caught.
    static constexpr uint64_t kPllLockCycles = 64;

    explicit ClockController(Machine& machine);

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);
    uint32_t read_vosr();
    void write_vosr(uint32_t value);

    ClockTree tree() const;
    const std::vector<std::string>& faults() const { return faults_; }

  private:
    uint32_t reg(uint32_t offset) const;
    void set_reg(uint32_t offset, uint32_t value);
    uint32_t vosr() const;
    uint64_t msis_hz() const;
    uint64_t source_hz(uint32_t sw) const;
    // Frequencies of PLL1's outputs from its settings, or a text saying why the part refuses
    // them.
    std::string pll1_check(uint32_t cfgr, uint32_t divr) const;
    ClockTree tree_for(uint32_t cfgr1, uint32_t cfgr2, uint32_t cfgr3) const;
    std::string limits_check(const ClockTree& t, uint32_t vosr) const;
    void refuse(const std::string& what);

    Machine& machine_;
    uint64_t pll1_lock_ = 0; // the pending lock event, 0 when none
    std::vector<std::string> faults_;
};

// Attaches the clock controller at the RCC and PWR VOSR addresses of the machine's bus; the
// board views (board_view.h) then take their clocks from it.
std::shared_ptr<ClockController> attach_clock_controller(Machine& machine);
// The machine's clock controller, or nullptr when none is attached (a model on its own then
// sees the 160 MHz tree the firmware sets up).
ClockController* board_clock_controller(Machine& machine);

} // namespace sim
