#include "usart_peer.h"

#include "../cpu/machine.h"

namespace sim {

SerialPeer::SerialPeer(Machine& machine, LineSettings settings)
    : machine_(machine), settings_(settings), format_(format_of(settings)) {}

SerialPeer::~SerialPeer() {
    wire(nullptr, nullptr);
}

void SerialPeer::set_settings(const LineSettings& settings) {
    settings_ = settings;
    format_ = format_of(settings);
}

FrameFormat SerialPeer::format_of(const LineSettings& settings) {
    FrameFormat f;
    f.bit_ticks = (kCpuHz * kLineTicksPerCycle + settings.baud / 2) / settings.baud;
    f.word_bits = settings.data_bits + (settings.parity == Parity::None ? 0 : 1);
    f.parity = settings.parity;
    f.stop_halves = settings.stop_halves;
    return f;
}

Sampling SerialPeer::sampling() const {
    return Sampling{format_, 16, false};
}

void SerialPeer::wire(SerialLine* from_port, SerialLine* to_port) {
    if (event_)
        machine_.cancel(event_);
    event_ = 0;
    sending_ = false;
    from_port_ = from_port;
    to_port_ = to_port;
    send_next();
}

void SerialPeer::send(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    queue_.insert(queue_.end(), bytes, bytes + size);
    send_next();
}

void SerialPeer::send_next() {
    if (sending_ || queue_.empty() || !to_port_)
        return;
    uint16_t word = SerialLine::with_parity(queue_.front(), format_);
    queue_.pop_front();
    uint64_t end = to_port_->send(word, format_);
    sending_ = true;
    uint64_t end_cycle = (end + kLineTicksPerCycle - 1) / kLineTicksPerCycle;
    event_ = machine_.schedule(end_cycle - machine_.cycles(), [this] {
        event_ = 0;
        sending_ = false;
        send_next();
    });
}

void SerialPeer::received(LineChar c) {
    c.word &= (uint16_t)((1u << settings_.data_bits) - 1);
    if (on_receive_)
        on_receive_(c);
    else
        received_.push_back(c);
}

std::string SerialPeer::received_text() const {
    std::string text;
    for (const LineChar& c : received_)
        text.push_back((char)c.word);
    return text;
}

} // namespace sim
