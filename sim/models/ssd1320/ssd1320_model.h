#pragma once
// The back OLED: a Solomon SSD1320 controller on SPI1 with its data/command, chip-select,
// panel-supply and frame-sync lines, and the 160 x 80 panel wired to it.
//
// Bytes arrive from the SPI model while chip select is low; the data/command line, sampled at the
// end of each byte, tells commands (low) from panel memory data (high). The model decodes the
// commands this system and the controller's usual set-up use (display on/off, clock, multiplex,
// offset, start line, remap, scan direction, pin configuration, contrast, pre-charge, VCOMH,
// current reference, the grey-scale table, addressing mode, column and row windows, normal /
// inverse / entire-on) and writes data into its 160 x 160 x 4-bit memory through the window,
// column first, as horizontal addressing does. A command byte it does not know, a parameter
// missing when data starts, data while the window is unset or wrapping past the window's end,
// and bytes in an SPI mode, frame size or clock (above kMaxSclkHz) the controller cannot read are
// counted and listed, never hidden.
//
// The panel's 80 rows sit on COM 40..119 and its columns on SEG 159..0, so the set-up the driver
// sends (offset 0x78, remap A1, scan C0) shows memory rows 0..79 upright, column 0 at the left.
// Frame sync rises once a scan period (10 ms: about 100 Hz with the clock the driver sets) for
// 50 us while the panel is scanned: supply enabled and display on. (Only then, so that a board
// whose panel is off can idle.)

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spi/spi_model.h"

namespace sim {

class Machine;

struct Ssd1320Stats {
    uint64_t commands = 0;
    uint64_t data_bytes = 0;
    uint64_t unknown_commands = 0;
    uint64_t window_overruns = 0; // data wrapped past the end of the window
    uint64_t bad_frames = 0;      // not 8 bits MSB first in mode 0 or 3
    uint64_t fast_frames = 0;     // clocked above the interface's limit
    uint64_t deselected_bytes = 0;
    uint64_t frame_syncs = 0;
};

class Ssd1320 {
  public:
    static constexpr unsigned kWidth = 160, kHeight = 80;
    static constexpr unsigned kRamRows = 160, kRamColumnBytes = 80;
    static constexpr uint64_t kFramePeriodCycles = 10 * 160'000;
    // The serial interface's shortest clock cycle is 100 ns: bytes clocked faster are not read.
    static constexpr uint64_t kMaxSclkHz = 10'000'000;

    explicit Ssd1320(Machine& machine);
    ~Ssd1320();

    // Called by the SPI model at the end of each byte.
    void spi_frame(const SpiFrame& frame);

    // What the panel shows: 4-bit levels, row-major, 0 when the display is off or unpowered.
    std::vector<uint8_t> shown_levels() const;
    // The same as light: 0..255 after the grey-scale table and the contrast current.
    std::vector<uint8_t> luminance() const;
    // True while panel memory data is streaming in (a byte within the last 50 us): the memory
    // then holds part of a new frame and part of the one before it.
    bool mid_frame() const;
    bool display_on() const { return display_on_; }
    bool powered() const;
    uint8_t contrast() const { return contrast_; }
    const std::array<uint8_t, 15>& grey_table() const { return grey_; }
    const Ssd1320Stats& stats() const { return stats_; }
    // Unknown command bytes and other faults, one line each, in order.
    const std::vector<std::string>& faults() const { return faults_; }
    // Each run of data bytes after a command: when it began and how long after the last
    // frame-sync rise (cycles; the full time since power-up when there was none).
    struct DataBurst {
        uint64_t start_cycle, after_sync_cycles, bytes;
    };
    const std::vector<DataBurst>& data_bursts() const { return bursts_; }
    // A broken frame-sync line (fault injection): the pulses stop while false.
    void set_frame_sync_output(bool enabled) { sync_output_ = enabled; }

    // Memory as written: 4-bit levels of row r, pixel column x (0..159).
    uint8_t ram_level(unsigned row, unsigned x) const;

  private:
    void command_byte(uint8_t byte);
    void execute();
    void data_byte(uint8_t byte);
    void frame_sync();
    void update_sync();
    void fault(const std::string& text);

    Machine& machine_;
    std::array<uint8_t, kRamRows * kRamColumnBytes> ram_{};
    std::vector<uint8_t> command_;
    size_t expected_ = 0;
    bool display_on_ = false;
    bool inverse_ = false, entire_on_ = false;
    bool segment_remap_ = false, com_reverse_ = false;
    uint8_t contrast_ = 0x80, offset_ = 0, start_line_ = 0, mux_ = 159;
    std::array<uint8_t, 15> grey_{};
    uint8_t col_start_ = 0, col_end_ = 79, row_start_ = 0, row_end_ = 159;
    uint8_t col_ = 0, row_ = 0;
    uint64_t sync_event_ = 0, pulse_event_ = 0;
    bool syncing_ = false;
    uint64_t vcc_watch_ = 0;
    uint64_t last_sync_cycle_ = 0;
    bool sync_output_ = true;
    bool in_data_ = false;
    uint64_t last_data_cycle_ = 0;
    std::vector<DataBurst> bursts_;
    Ssd1320Stats stats_;
    std::vector<std::string> faults_;
    bool too_fast_ = false; // the last byte came too fast (one fault a run of them)
};

// The back display on a machine: SPI1 with the controller on it.
struct BackDisplayBoard {
    std::shared_ptr<Spi> spi;
    std::shared_ptr<Ssd1320> panel;
};
BackDisplayBoard attach_back_display(Machine& machine);

} // namespace sim
