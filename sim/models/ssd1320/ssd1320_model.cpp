#include "ssd1320_model.h"

#include <cstdio>

#include "../../cpu/machine.h"
#include "../gpio_model.h"

namespace sim {

namespace {
// The board's lines (port E): data/command, chip select, panel supply, frame sync.
constexpr unsigned kPort = 4;
constexpr unsigned kDcPin = 0, kCsPin = 1, kVccPin = 2, kFrPin = 3;
constexpr uint64_t kSyncPulseCycles = 50 * 160; // 50 us
constexpr unsigned kFirstCom = 40;

// Parameter bytes after each command byte this model knows.
int parameter_count(uint8_t command) {
    switch (command) {
    case 0xAE:
    case 0xAF:
    case 0xA0:
    case 0xA1:
    case 0xC0:
    case 0xC8:
    case 0xA4:
    case 0xA5:
    case 0xA6:
    case 0xA7:
        return 0;
    case 0xD5:
    case 0xA8:
    case 0xD3:
    case 0xA2:
    case 0xDA:
    case 0x81:
    case 0xBC:
    case 0xD9:
    case 0xDB:
    case 0xAD:
    case 0x20:
    case 0xFD:
        return 1;
    case 0x21:
    case 0x22:
        return 2;
    case 0xD8:
        return 3;
    case 0xBE:
        return 15;
    default:
        return -1;
    }
}
} // namespace

Ssd1320::Ssd1320(Machine& machine) : machine_(machine) {
    for (unsigned i = 0; i < grey_.size(); i++)
        grey_[i] = (uint8_t)(i * 4 + 4); // a linear default table until one is sent
    vcc_watch_ = gpio(machine_).observe(kPort, kVccPin, [this](PinDrive) { update_sync(); });
}

Ssd1320::~Ssd1320() {
    gpio(machine_).unobserve(vcc_watch_);
    if (syncing_)
        machine_.cancel(sync_event_);
    machine_.cancel(pulse_event_);
}

void Ssd1320::update_sync() {
    bool scanning = display_on_ && powered();
    if (scanning && !syncing_)
        sync_event_ = machine_.schedule(kFramePeriodCycles, [this] { frame_sync(); });
    else if (!scanning && syncing_)
        machine_.cancel(sync_event_);
    syncing_ = scanning;
}

bool Ssd1320::powered() const {
    return gpio(machine_).level(kPort, kVccPin);
}

void Ssd1320::frame_sync() {
    sync_event_ = machine_.schedule(kFramePeriodCycles, [this] { frame_sync(); });
    if (!sync_output_)
        return;
    stats_.frame_syncs++;
    last_sync_cycle_ = machine_.cycles();
    gpio(machine_).drive_input(kPort, kFrPin, true);
    pulse_event_ = machine_.schedule(
        kSyncPulseCycles, [this] { gpio(machine_).drive_input(kPort, kFrPin, false); });
}

void Ssd1320::fault(const std::string& text) {
    faults_.push_back(text);
}

void Ssd1320::spi_frame(const SpiFrame& frame) {
    Gpio& pins = gpio(machine_);
    if (pins.level(kPort, kCsPin)) {
        stats_.deselected_bytes++;
        return;
    }
    if (frame.sck_hz > kMaxSclkHz) {
        stats_.fast_frames++;
        if (!too_fast_)
            fault(
                "SCLK at " + std::to_string(frame.sck_hz / 1000) + " kHz, above the " +
                std::to_string(kMaxSclkHz / 1000) + " kHz the controller reads");
        too_fast_ = true;
        return;
    }
    too_fast_ = false;
    // The controller reads 8-bit bytes MSB first on the rising clock edge: modes 0 and 3 only.
    if (frame.bits != 8 || frame.lsb_first || frame.cpol != frame.cpha) {
        stats_.bad_frames++;
        fault("byte in a frame format the controller cannot read");
        return;
    }
    uint8_t byte = (uint8_t)frame.value;
    if (pins.level(kPort, kDcPin))
        data_byte(byte);
    else
        command_byte(byte);
}

void Ssd1320::command_byte(uint8_t byte) {
    in_data_ = false;
    if (command_.empty()) {
        int count = parameter_count(byte);
        if (count < 0) {
            stats_.unknown_commands++;
            char text[48];
            std::snprintf(text, sizeof text, "unknown command 0x%02X", byte);
            fault(text);
            return;
        }
        command_.push_back(byte);
        expected_ = (size_t)count;
    } else {
        command_.push_back(byte);
    }
    if (command_.size() == expected_ + 1)
        execute();
}

void Ssd1320::execute() {
    stats_.commands++;
    const std::vector<uint8_t>& c = command_;
    switch (c[0]) {
    case 0xAE:
    case 0xAF:
        display_on_ = c[0] == 0xAF;
        update_sync();
        break;
    case 0xA0:
        segment_remap_ = false;
        break;
    case 0xA1:
        segment_remap_ = true;
        break;
    case 0xC0:
        com_reverse_ = false;
        break;
    case 0xC8:
        com_reverse_ = true;
        break;
    case 0xA4:
    case 0xA5:
        entire_on_ = c[0] == 0xA5;
        break;
    case 0xA6:
    case 0xA7:
        inverse_ = c[0] == 0xA7;
        break;
    case 0xA8:
        mux_ = c[1];
        break;
    case 0xD3:
        offset_ = c[1];
        break;
    case 0xA2:
        start_line_ = c[1];
        break;
    case 0x81:
        contrast_ = c[1];
        break;
    case 0x20:
        if (c[1] != 0)
            fault("addressing mode other than horizontal");
        break;
    case 0x21:
        col_start_ = c[1];
        col_end_ = c[2];
        col_ = col_start_;
        if (col_end_ >= kRamColumnBytes || col_start_ > col_end_)
            fault("column window outside the memory");
        break;
    case 0x22:
        row_start_ = c[1];
        row_end_ = c[2];
        row_ = row_start_;
        if (row_end_ >= kRamRows || row_start_ > row_end_)
            fault("row window outside the memory");
        break;
    case 0xBE:
        for (unsigned i = 0; i < grey_.size(); i++)
            grey_[i] = c[1 + i] & 0x3Fu;
        break;
    default: // clock, pins, pre-charge, VCOMH, reference, D8, lock: no effect on the image
        break;
    }
    command_.clear();
}

void Ssd1320::data_byte(uint8_t byte) {
    if (!command_.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "command 0x%02X cut short by data", command_[0]);
        fault(text);
        command_.clear();
    }
    stats_.data_bytes++;
    if (!in_data_) {
        uint64_t now = machine_.cycles();
        bursts_.push_back(DataBurst{now, now - last_sync_cycle_, 0});
        in_data_ = true;
    }
    bursts_.back().bytes++;
    last_data_cycle_ = machine_.cycles();
    if (col_ < kRamColumnBytes && row_ < kRamRows)
        ram_[row_ * kRamColumnBytes + col_] = byte;
    if (col_ < col_end_) {
        col_++;
        return;
    }
    col_ = col_start_;
    if (row_ < row_end_) {
        row_++;
        return;
    }
    row_ = row_start_;
    stats_.window_overruns++;
    fault("data past the end of the window");
}

bool Ssd1320::mid_frame() const {
    constexpr uint64_t kQuietCycles = 50 * 160; // far more than a byte at any SPI clock in use
    return in_data_ && machine_.cycles() - last_data_cycle_ < kQuietCycles;
}

uint8_t Ssd1320::ram_level(unsigned row, unsigned x) const {
    uint8_t byte = ram_[row * kRamColumnBytes + x / 2];
    return (x & 1) ? byte >> 4 : byte & 0x0Fu;
}

std::vector<uint8_t> Ssd1320::shown_levels() const {
    std::vector<uint8_t> image(kWidth * kHeight, 0);
    if (!display_on_ || !powered())
        return image;
    for (unsigned y = 0; y < kHeight; y++) {
        unsigned com = kFirstCom + (com_reverse_ ? kHeight - 1 - y : y);
        if (com > mux_ + kFirstCom)
            continue; // beyond the multiplex ratio: not scanned
        unsigned row = (com + offset_ + start_line_) % kRamRows;
        for (unsigned x = 0; x < kWidth; x++) {
            unsigned column = segment_remap_ ? x : kWidth - 1 - x;
            uint8_t level = entire_on_ ? 15 : ram_level(row, column);
            image[y * kWidth + x] = inverse_ ? 15 - level : level;
        }
    }
    return image;
}

std::vector<uint8_t> Ssd1320::luminance() const {
    std::vector<uint8_t> levels = shown_levels();
    for (uint8_t& v : levels) {
        unsigned grey = v ? grey_[v - 1] : 0;
        v = (uint8_t)(grey * 255u / 63u * contrast_ / 255u);
    }
    return levels;
}

BackDisplayBoard attach_back_display(Machine& machine) {
    BackDisplayBoard board{attach_spi1(machine), std::make_shared<Ssd1320>(machine)};
    std::weak_ptr<Ssd1320> panel = board.panel;
    board.spi->set_device([panel](const SpiFrame& frame) {
        if (auto p = panel.lock())
            p->spi_frame(frame);
    });
    return board;
}

} // namespace sim
