#pragma once
// The SiWx917 bootloader's Kermit receiver, as the simulated chip runs it: one file, type-1
// block checks, "#" control prefixing, short and extended packets.
//
// Every byte from the sender goes to feed(); a complete packet is checked (its marks, lengths,
// header check, block check, sequence number, type and prefixing) and answered through the
// reply callback: an ACK (with the 13-byte parameter layout for the Send-Init), or a NAK for the
// sequence number expected when anything is wrong. Bytes outside a packet are skipped.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct KermitReceiverStats {
    uint64_t packets = 0; // complete packets, good or bad
    uint64_t naks = 0;
    uint64_t data_packets = 0;
    uint64_t data_bytes = 0; // file bytes after decoding
};

class KermitReceiver {
  public:
    // How the answer to a packet goes out. `index` counts the packets received (0: Send-Init),
    // so that a caller can replace or damage one answer.
    using Reply = std::function<void(uint64_t index, char type, uint8_t seq, std::string data)>;

    explicit KermitReceiver(uint32_t max_ext_packet_length = 9024);
    void set_reply(Reply reply) { reply_ = std::move(reply); }
    void reset();

    void feed(uint8_t byte);

    // The transfer reached its break packet.
    bool complete() const { return complete_; }
    const std::string& file_name() const { return file_name_; }
    const std::vector<uint8_t>& file() const { return file_; }
    const KermitReceiverStats& stats() const { return stats_; }
    // Why the last NAK was sent.
    const std::string& last_error() const { return last_error_; }

    // The protocol's pieces, shared with the tests' independent checks.
    static uint8_t block_check(const uint8_t* data, size_t size);
    static std::string packet(char type, uint8_t seq, const std::string& data);

  private:
    void packet_done();
    bool decode(const std::string& data, std::vector<uint8_t>& out);
    void nak(const std::string& why);
    void ack(const std::string& data = "");

    uint32_t max_ext_;
    Reply reply_;
    std::string raw_; // the packet in arrival, from its mark
    bool in_packet_ = false;
    uint8_t expected_seq_ = 0;
    bool init_done_ = false;
    bool complete_ = false;
    bool eof_ = false;
    std::string file_name_;
    std::vector<uint8_t> file_;
    KermitReceiverStats stats_;
    std::string last_error_;
};

} // namespace sim
