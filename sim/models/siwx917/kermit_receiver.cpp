#include "kermit_receiver.h"

namespace sim {

namespace {
constexpr uint8_t kMark = 0x01, kEol = 0x0D;
uint8_t tochar(unsigned x) {
    return (uint8_t)(x + 32);
}
unsigned unchar(uint8_t b) {
    return (unsigned)(uint8_t)(b - 32);
}
} // namespace

KermitReceiver::KermitReceiver(uint32_t max_ext_packet_length) : max_ext_(max_ext_packet_length) {}

void KermitReceiver::reset() {
    raw_.clear();
    in_packet_ = false;
    expected_seq_ = 0;
    init_done_ = complete_ = eof_ = false;
    file_name_.clear();
    file_.clear();
    last_error_.clear();
}

uint8_t KermitReceiver::block_check(const uint8_t* data, size_t size) {
    unsigned s = 0;
    for (size_t i = 0; i < size; i++)
        s += data[i];
    s &= 0xFF;
    return tochar((s + ((s >> 6) & 3)) & 0x3F);
}

std::string KermitReceiver::packet(char type, uint8_t seq, const std::string& data) {
    std::string p;
    p.push_back((char)kMark);
    p.push_back((char)tochar((unsigned)data.size() + 3));
    p.push_back((char)tochar(seq));
    p.push_back(type);
    p += data;
    p.push_back((char)block_check((const uint8_t*)p.data() + 1, p.size() - 1));
    p.push_back((char)kEol);
    return p;
}

void KermitReceiver::feed(uint8_t byte) {
    if (!in_packet_) {
        if (byte == kMark) {
            in_packet_ = true;
            raw_.assign(1, (char)byte);
        }
        return;
    }
    raw_.push_back((char)byte);
    // The packet's length is known once its header is in: short form MARK LEN SEQ TYPE DATA
    // CHECK EOL; extended form (LEN 0x20) MARK LEN SEQ TYPE LENX1 LENX2 HCHECK DATA CHECK EOL.
    if (raw_.size() < 2)
        return;
    unsigned len = unchar((uint8_t)raw_[1]);
    size_t total;
    if (len == 0) {
        if (raw_.size() < 7)
            return;
        total = 7 + unchar((uint8_t)raw_[4]) * 95 + unchar((uint8_t)raw_[5]) + 1;
    } else {
        total = 2 + len + 1;
    }
    // A length the protocol cannot produce, or an extended length (DATA and CHECK) above the
    // maximum announced for it, is answered at once rather than waited out.
    if (len != 0 ? len < 3 || len > 94 : total - 8 > max_ext_) {
        in_packet_ = false;
        stats_.packets++;
        nak("bad length");
        return;
    }
    if (raw_.size() == total) {
        in_packet_ = false;
        stats_.packets++;
        packet_done();
    }
}

void KermitReceiver::packet_done() {
    const uint8_t* p = (const uint8_t*)raw_.data();
    const size_t n = raw_.size();
    if (p[n - 1] != kEol)
        return nak("no end of line");
    const bool extended = unchar(p[1]) == 0;
    size_t data_at = 4;
    if (extended) {
        if (block_check(p + 1, 5) != p[6])
            return nak("bad header check");
        data_at = 7;
    }
    if (block_check(p + 1, n - 3) != p[n - 2])
        return nak("bad block check");
    const uint8_t seq = (uint8_t)unchar(p[2]);
    const char type = (char)p[3];
    std::string data(raw_.begin() + (long)data_at, raw_.end() - 2);
    if (seq == (expected_seq_ + 63) % 64 && init_done_) {
        // The sender repeated its last packet: our answer was lost.
        return ack();
    }
    if (seq != expected_seq_)
        return nak("bad sequence");
    if (!init_done_ && type != 'S')
        return nak("no Send-Init");
    if (extended && type != 'D')
        return nak("extended packet of another type");
    switch (type) {
    case 'S': {
        if (data.size() < 10 || data[5] != '#')
            return nak("unsupported parameters");
        init_done_ = true;
        // Our own parameters, 13 bytes: the layout the sender expects.
        std::string params;
        params.push_back((char)tochar(94));            // MAXL
        params.push_back((char)tochar(5));             // TIME
        params.push_back((char)tochar(0));             // NPAD
        params.push_back('@');                         // PADC
        params.push_back((char)tochar(kEol));          // EOL
        params.push_back('#');                         // QCTL
        params.push_back('N');                         // QBIN
        params.push_back('1');                         // CHKT
        params.push_back(' ');                         // REPT
        params.push_back((char)tochar(2));             // CAPAS: long packets
        params.push_back((char)tochar(0));             // WINDO
        params.push_back((char)tochar(max_ext_ / 95)); // MAXLX1
        params.push_back((char)tochar(max_ext_ % 95)); // MAXLX2
        return ack(params);
    }
    case 'F':
        file_name_ = data;
        file_.clear();
        return ack();
    case 'D': {
        std::vector<uint8_t> decoded;
        if (!decode(data, decoded))
            return nak("bad prefixing");
        file_.insert(file_.end(), decoded.begin(), decoded.end());
        stats_.data_packets++;
        stats_.data_bytes += decoded.size();
        return ack();
    }
    case 'Z':
        eof_ = true;
        return ack();
    case 'B':
        if (!eof_)
            return nak("break before end of file");
        complete_ = true;
        return ack();
    default:
        return nak("unexpected type");
    }
}

bool KermitReceiver::decode(const std::string& data, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < data.size(); i++) {
        uint8_t c = (uint8_t)data[i];
        if (c != '#') {
            out.push_back(c);
            continue;
        }
        if (++i == data.size())
            return false;
        c = (uint8_t)data[i];
        uint8_t low = c & 0x7F;
        // "#" before a character of 0x3F..0x5F (with or without bit 7) stands for its control
        // twin; before any other character ("#" itself, a prefix character with bit 7, or one a
        // cautious sender quotes for safety) it stands for that character.
        out.push_back(low >= 0x3F && low <= 0x5F ? (uint8_t)(c ^ 0x40) : c);
    }
    return true;
}

void KermitReceiver::nak(const std::string& why) {
    stats_.naks++;
    last_error_ = why;
    if (reply_)
        reply_(stats_.packets - 1, 'N', expected_seq_, "");
}

void KermitReceiver::ack(const std::string& data) {
    const uint8_t seq = raw_.size() > 2 ? (uint8_t)unchar((uint8_t)raw_[2]) : expected_seq_;
    if (seq == expected_seq_)
        expected_seq_ = (uint8_t)((expected_seq_ + 1) % 64);
    if (reply_)
        reply_(stats_.packets - 1, 'Y', seq, data);
}

} // namespace sim
