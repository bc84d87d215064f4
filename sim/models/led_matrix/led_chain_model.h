#pragma once
// The front LED matrix: three cascaded constant-current LED driver chips on OCTOSPI1's wires
// (SDI on data line 0, LE on data line 1, DCLK), the scan shift registers on SPI2 latched once
// a TIM5 slot, the grey-scale clock from TIM8, and the power-enable line; with the 72 x 16
// colour image they show.
//
// Decoding follows the wires: every DCLK cycle shifts SDI into the 144-bit chain (48 bits a chip,
// the chip nearest the microcontroller first); a run of k cycles with LE high is command k, taken
// when LE falls (or the clock stops). Data latch stores each chip's three words (blue, green,
// red) at its latch counter (scan line = counter / 16, channel = counter mod 16, rows 15..8 then
// 0..7), Vsync restarts the counters, pre-active opens one register write, the write commands
// store the three words of each chip as its first, second and third value, enable / disable
// operation switch the outputs. What the chips are not asked for in this system (reads, the
// debug write, the self-test, a write without pre-active, unknown commands) is listed as a fault.
//
// The image is lit when the line is powered, operation is enabled, the scan shift registers
// cycle through all 24 lines and the grey-scale clock bursts; each channel shows its 16-bit
// grey-scale word as 8 bits (word >> 8). Each time the latch counters complete all 384 positions
// the picture they hold is kept as one whole frame.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Machine;
class Gpdma;
class Octospi;
class Spi;
class Timer;

class LedChain {
  public:
    static constexpr unsigned kWidth = 72, kHeight = 16, kChips = 3, kLatches = 384;
    // The fastest clocks the parts take: the drivers' DCLK and the scan shift registers' clock.
    static constexpr uint64_t kMaxDclkHz = 25'000'000, kMaxScanClockHz = 25'000'000;

    LedChain(Machine& machine, std::shared_ptr<Timer> scan_timer, std::shared_ptr<Timer> gclk);

    // A byte on the drivers' wires and on the scan shift registers, with the clock it came with;
    // one clocked above the part's limit is not taken (a fault a run of them).
    void wire_byte(uint8_t byte, uint64_t dclk_hz);
    void wire_idle();
    void scan_byte(uint8_t byte, uint64_t clock_hz);

    // Blue, green, red a pixel, row-major (the frame format); black where the matrix is dark.
    std::vector<uint8_t> image_bgr() const;
    // The last frame the latches completed, as image_bgr() shows it: never one caught while the
    // next is being latched over it.
    std::vector<uint8_t> whole_frame_bgr() const;
    bool lit() const;
    bool powered() const;
    bool operating() const { return enabled_; }
    bool scan_cycling() const;
    // Register values of a chip as written: index 0..3 for Cfg1..Cfg4, then first/second/third.
    std::array<uint16_t, 3> config(unsigned chip, unsigned reg) const { return cfg_[chip][reg]; }
    const std::vector<std::vector<uint8_t>>& frames() const { return frames_; }
    uint64_t vsyncs() const { return vsyncs_; }
    uint64_t latches() const { return latches_; }
    const std::vector<std::string>& faults() const { return faults_; }

    // Each transmission: when its first byte ended, when the clock stopped after its last, its
    // byte count, and the scan timer's count at its first byte.
    struct Transfer {
        uint64_t start_cycle, end_cycle, bytes;
        uint32_t scan_count;
    };
    const std::vector<Transfer>& transfers() const { return transfers_; }

  private:
    bool clock_ok(bool& too_fast, const char* what, uint64_t hz, uint64_t max);
    void cycle(bool sdi, bool le);
    void command(unsigned k);
    std::vector<uint8_t> picture() const;

    Machine& machine_;
    std::shared_ptr<Timer> scan_timer_, gclk_;
    std::array<uint64_t, kChips> chain_{};
    unsigned le_run_ = 0;
    bool preactive_ = false, enabled_ = false;
    unsigned latch_ = 0;
    // Per chip, per scan line (24) and channel (16): blue, green, red words.
    std::array<std::array<std::array<uint16_t, 3>, kLatches>, kChips> sram_{};
    std::array<std::array<std::array<uint16_t, 3>, 4>, kChips> cfg_{};
    std::deque<uint8_t> scan_;
    std::vector<std::vector<uint8_t>> frames_;
    std::vector<Transfer> transfers_;
    bool idle_ = true;
    uint64_t vsyncs_ = 0, latches_ = 0;
    std::vector<std::string> faults_;
    bool dclk_too_fast_ = false, scan_too_fast_ = false;
};

// The front display on a machine: GPDMA1, OCTOSPI1, TIM5, TIM8, SPI2 and the LED chain.
struct FrontDisplayBoard {
    std::shared_ptr<Gpdma> dma;
    std::shared_ptr<Octospi> ospi;
    std::shared_ptr<Timer> tim5, tim8;
    std::shared_ptr<Spi> spi2;
    std::shared_ptr<LedChain> chain;
};
FrontDisplayBoard attach_front_display(Machine& machine);

} // namespace sim
