#pragma once
// The far end of a serial port on the simulated board: a byte-stream endpoint with its own line
// settings. It receives what the port sends, decoded at its own speed and format (so a port set
// to another speed reaches it garbled), and sends bytes to the port one frame after another at
// its own speed. The log sink on USART6 and, later, the SiWx917 bootloader model are peers.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "usart_line.h"

namespace sim {

class Machine;

struct LineSettings {
    uint32_t baud = 115200;
    unsigned data_bits = 8; // the parity bit comes on top
    Parity parity = Parity::None;
    unsigned stop_halves = 2; // 2: one stop bit, 4: two
};

class SerialPeer : public LineListener {
  public:
    SerialPeer(Machine& machine, LineSettings settings);
    ~SerialPeer() override;
    SerialPeer(const SerialPeer&) = delete;
    SerialPeer& operator=(const SerialPeer&) = delete;

    const LineSettings& settings() const { return settings_; }
    // From the next character on, sent or received.
    void set_settings(const LineSettings& settings);

    // Queues bytes for the port; they leave back to back at the peer's speed, from now on.
    void send(const void* data, size_t size);
    void send(std::string_view text) { send(text.data(), text.size()); }
    size_t queued() const { return queue_.size() + (sending_ ? 1 : 0); }
    // Forgets the bytes not yet started (the frame on the wire still ends normally).
    void drop_queued() { queue_.clear(); }

    // What arrived from the port, oldest first: the data bits (parity removed) and the
    // receiver's error flags. With a callback set, characters go to it instead.
    const std::vector<LineChar>& received() const { return received_; }
    std::string received_text() const;
    void clear_received() { received_.clear(); }
    void set_on_receive(std::function<void(const LineChar&)> callback) {
        on_receive_ = std::move(callback);
    }

    // Called by the port it is connected to: the line it listens on and the one it drives.
    void wire(SerialLine* from_port, SerialLine* to_port);

    bool listening() const override { return from_port_ != nullptr; }
    Sampling sampling() const override;
    void received(LineChar c) override;

  private:
    static FrameFormat format_of(const LineSettings& settings);
    void send_next();

    Machine& machine_;
    LineSettings settings_;
    FrameFormat format_; // settings_ as the line frames them
    SerialLine* from_port_ = nullptr;
    SerialLine* to_port_ = nullptr;
    std::deque<uint8_t> queue_;
    bool sending_ = false;
    uint64_t event_ = 0;
    std::vector<LineChar> received_;
    std::function<void(const LineChar&)> on_receive_;
};

} // namespace sim
