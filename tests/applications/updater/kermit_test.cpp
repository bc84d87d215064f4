// The Kermit sender: its packets, block check and prefixing, the receive parser's refusals, and
// whole transfers to an independent receiver (the simulated SiWx917's).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <system/updater/kermit.h>

#include "firmware_harness.h"
#include "siwx917/kermit_receiver.h"
#include "updater_board.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A sender on a board whose callbacks read a host buffer and record every packet sent.
struct Wire {
    Bytes file;
    size_t read_at = 0;
    std::vector<Bytes> sent;
};

size_t wire_read(void* context, uint8_t* buffer, size_t maximum) {
    Wire* w = static_cast<Wire*>(context);
    size_t n = std::min(maximum, w->file.size() - w->read_at);
    std::copy_n(w->file.begin() + (long)w->read_at, n, buffer);
    w->read_at += n;
    return n;
}

size_t wire_send(void* context, const uint8_t* bytes, size_t count) {
    static_cast<Wire*>(context)->sent.emplace_back(bytes, bytes + count);
    return count;
}

const kermit_io_t kWireIo = {wire_read, wire_send};

// Runs body(kermit) on a board; returns the board's log.
std::string on_board(Wire& wire, const std::function<void(kermit_t*)>& body) {
    test::Board board;
    EXPECT_EQ(
        board.run([&] {
            kermit_t* k = kermit_alloc(&kWireIo, &wire);
            body(k);
            kermit_free(k);
        }),
        sim::RunResult::Condition)
        << board.log();
    return board.log();
}

Bytes str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A short packet as the peer sends it, built independently of the sender.
Bytes answer(char type, uint8_t seq, const std::string& data = "") {
    return str(sim::KermitReceiver::packet(type, seq, data));
}

// The peer's 13 parameter bytes: MAXL 94, MAXLX 9024.
const std::string kPeerParams = "~% @-#N1 \" ~~";

bool feed(kermit_t* k, const Bytes& bytes) {
    return kermit_feed_serial_data(k, bytes.data(), bytes.size());
}

TEST(Kermit, SendInitOfAFreshSender) {
    Wire wire;
    bool started = false;
    on_board(wire, [&](kermit_t* k) { started = kermit_start(k, 2); });
    ASSERT_TRUE(started);
    ASSERT_EQ(wire.sent.size(), 1u);
    const Bytes expected = {
        0x01,
        0x30,
        0x20,
        0x53,
        0x7E,
        0x22,
        0x20,
        0x40,
        0x2D,
        0x23,
        0x4E,
        0x31,
        0x20,
        0x22,
        0x20,
        0x7E,
        0x7E,
        0x33,
        0x0D};
    EXPECT_EQ(wire.sent[0], expected);
}

TEST(Kermit, BlockCheckFoldsTheTopBitsOfTheLowByte) {
    struct Case {
        Bytes data;
        uint8_t check;
    } cases[] = {
        {{}, 0x20},
        {{0x3F}, 0x20 + 0x3F},
        {{0x40}, 0x20 + 0x01},             // 0x40 + 1 -> 0x41 & 0x3F
        {{0xFF}, 0x20 + 0x02},             // 0xFF + 3 -> 0x102 & 0x3F
        {{0x80, 0x80, 0x01}, 0x20 + 0x01}, // only the low 8 bits of the sum count
    };
    std::vector<uint8_t> got;
    Wire wire;
    on_board(wire, [&](kermit_t*) {
        for (const Case& c : cases)
            got.push_back(kermit_checksum(c.data.data(), c.data.size()));
    });
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(got[i], cases[i].check) << i;
}

// Drives a sender through Send-Init and file header; returns the DATA of its first "D" packet.
Bytes first_data_packet(const Bytes& file) {
    Wire wire;
    wire.file = file;
    on_board(wire, [&](kermit_t* k) {
        kermit_start(k, 2);
        feed(k, answer('Y', 0, kPeerParams));
        feed(k, answer('Y', 1));
    });
    EXPECT_EQ(wire.sent.size(), 3u);
    if (wire.sent.size() < 3)
        return {};
    const Bytes& d = wire.sent[2];
    EXPECT_EQ(d[1], 0x20); // extended form
    EXPECT_EQ(d[3], 'D');
    return Bytes(d.begin() + 7, d.end() - 2);
}

TEST(Kermit, PrefixesControlBytesAndTheQuoteCharacter) {
    EXPECT_EQ(
        first_data_packet({0x0A, 0x7F, 0x85, 0x23, 0xE9, 0x00, 0x9F, 0x20, 0xA0}),
        (Bytes{
            0x23,
            0x4A,
            0x23,
            0x3F,
            0x23,
            0xC5,
            0x23,
            0x23,
            0xE9,
            0x23,
            0x40,
            0x23,
            0xDF,
            0x20,
            0xA0}));
}

TEST(Kermit, ExtendedPacketCarriesItsLengthAndHeaderCheck) {
    Wire wire;
    wire.file = Bytes(5000, 'a');
    on_board(wire, [&](kermit_t* k) {
        kermit_start(k, 2);
        feed(k, answer('Y', 0, kPeerParams));
        feed(k, answer('Y', 1));
    });
    ASSERT_EQ(wire.sent.size(), 3u);
    const Bytes& d = wire.sent[2];
    // Half of the 9015 DATA bytes that fit 9024 with the framing; LENX counts DATA and CHECK:
    // 4508 = 47 * 95 + 43.
    ASSERT_EQ(d.size(), 7u + 4507u + 2u);
    EXPECT_EQ(d[2], 0x20 + 2);
    EXPECT_EQ(d[4], 0x20 + 47);
    EXPECT_EQ(d[5], 0x20 + 43);
    EXPECT_EQ(d[6], sim::KermitReceiver::block_check(d.data() + 1, 5));
    EXPECT_EQ(d[d.size() - 2], sim::KermitReceiver::block_check(d.data() + 1, d.size() - 3));
    EXPECT_EQ(d.back(), 0x0D);
}

// A whole transfer from the sender to the independent receiver, answer by answer.
struct Transfer {
    Bytes received;
    std::string name;
    bool complete = false;
    bool active_after = true;
    uint64_t packets = 0;
    size_t longest = 0; // the longest extended packet sent, MARK to EOL
};

// `limit`: the largest packet the receiver announces and takes.
Transfer transfer(const Bytes& file, uint32_t limit = KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH) {
    Wire wire;
    wire.file = file;
    sim::KermitReceiver receiver(limit);
    std::vector<Bytes> replies;
    receiver.set_reply([&](uint64_t, char type, uint8_t seq, std::string data) {
        replies.push_back(str(sim::KermitReceiver::packet(type, seq, data)));
    });
    Transfer t;
    on_board(wire, [&](kermit_t* k) {
        kermit_start(k, 2);
        for (size_t next = 0; next < wire.sent.size() && kermit_is_active(k); next++) {
            for (uint8_t b : wire.sent[next])
                receiver.feed(b);
            ASSERT_FALSE(replies.empty());
            ASSERT_TRUE(feed(k, replies.back())) << receiver.last_error();
            replies.clear();
        }
        t.active_after = kermit_is_active(k);
    });
    for (const Bytes& packet : wire.sent) {
        if (packet[1] == 0x20) // extended
            t.longest = std::max(t.longest, packet.size());
    }
    t.received = receiver.file();
    t.name = receiver.file_name();
    t.complete = receiver.complete();
    t.packets = receiver.stats().packets;
    return t;
}

TEST(Kermit, TransfersFilesOfEverySizeThatMatters) {
    Bytes every_value(256);
    for (unsigned i = 0; i < 256; i++)
        every_value[i] = (uint8_t)i;
    const std::vector<Bytes> files = {
        {},
        {0x23},
        updater_test::random_bytes(4506, 1),
        updater_test::random_bytes(4507, 2),
        updater_test::random_bytes(4508, 3),
        every_value,
        // More than 64 packets: the sequence numbers wrap.
        updater_test::random_bytes(70 * 4507 + 17, 4),
    };
    for (const Bytes& file : files) {
        Transfer t = transfer(file);
        EXPECT_TRUE(t.complete) << file.size();
        EXPECT_FALSE(t.active_after) << file.size();
        EXPECT_EQ(t.name, KERMIT_FILE_NAME);
        EXPECT_EQ(t.received, file) << file.size();
    }
}

// Files whose bytes all need the prefix (or none does), at sizes around a packet's worth, against
// receivers of several limits: no packet may be longer than the receiver's limit.
TEST(Kermit, PacketsNeverExceedTheReceiversLimitWhateverTheBytes) {
    const std::vector<std::pair<const char*, std::function<uint8_t(size_t)>>> fills = {
        {"zeros", [](size_t) { return (uint8_t)0x00; }},
        {"DEL", [](size_t) { return (uint8_t)0x7F; }},
        {"0xFF", [](size_t) { return (uint8_t)0xFF; }},
        {"quotes", [](size_t) { return (uint8_t)'#'; }},
        {"C1 controls", [](size_t i) { return (uint8_t)(0x80 + i % 32); }},
        {"mixed", [](size_t i) { return (uint8_t)(i % 3 ? 0x00 : 'a' + i % 7); }},
    };
    for (uint32_t limit : {9024u, 9000u, 2000u, 101u, 11u}) {
        const size_t per_packet = (limit - KERMIT_EXT_PACKET_OVERHEAD) / 2;
        for (size_t size : {per_packet - 1, per_packet, per_packet + 1, 2 * per_packet + 1}) {
            for (const auto& [what, fill] : fills) {
                Bytes file(size);
                for (size_t i = 0; i < size; i++)
                    file[i] = fill(i);
                Transfer t = transfer(file, limit);
                EXPECT_LE(t.longest, limit) << what << " " << size << " at " << limit;
                EXPECT_TRUE(t.complete) << what << " " << size << " at " << limit;
                EXPECT_TRUE(t.received == file) << what << " " << size << " at " << limit;
            }
        }
    }
}

TEST(Kermit, EmptyFileSendsEndOfFileRightAfterTheHeader) {
    Wire wire;
    on_board(wire, [&](kermit_t* k) {
        kermit_start(k, 2);
        feed(k, answer('Y', 0, kPeerParams));
        feed(k, answer('Y', 1));
    });
    ASSERT_EQ(wire.sent.size(), 3u);
    EXPECT_EQ(wire.sent[1], answer('F', 1, "FIRMWA.RPS"));
    EXPECT_EQ(wire.sent[2], answer('Z', 2));
}

TEST(Kermit, TakesThePeersLengths) {
    Wire wire;
    wire.file = Bytes(3000, 'x');
    // MAXL 40, MAXLX 2000 = 21 * 95 + 5.
    std::string params = kPeerParams;
    params[0] = (char)(0x20 + 40);
    params[11] = (char)(0x20 + 21);
    params[12] = (char)(0x20 + 5);
    std::string log = on_board(wire, [&](kermit_t* k) {
        kermit_start(k, 2);
        feed(k, answer('Y', 0, params));
        feed(k, answer('Y', 1));
    });
    EXPECT_NE(log.find("Established max len: 40, max ext len: 2000"), std::string::npos);
    ASSERT_EQ(wire.sent.size(), 3u);
    // (2000 - 9) / 2 file bytes, all printable.
    EXPECT_EQ(wire.sent[2].size(), 7u + 995u + 2u);
}

// An extended "D" packet built by hand, with DATA exactly as given.
std::string ext_data_packet(uint8_t seq, const std::string& data) {
    std::string p = {0x01, 0x20, (char)(0x20 + seq), 'D'};
    const size_t lenx = data.size() + 1;
    p.push_back((char)(0x20 + lenx / 95));
    p.push_back((char)(0x20 + lenx % 95));
    p.push_back((char)sim::KermitReceiver::block_check((const uint8_t*)p.data() + 1, 5));
    p += data;
    p.push_back((char)sim::KermitReceiver::block_check((const uint8_t*)p.data() + 1, p.size() - 1));
    p.push_back(0x0D);
    return p;
}

// The simulated chip's receiver takes every encoding another sender may choose, not only ours:
// control prefixes with or without bit 7, prefixed characters that need no prefix, and control
// bytes a cautious sender leaves bare.
TEST(Kermit, ReceiverTakesEveryValidEncoding) {
    const std::vector<std::pair<std::string, Bytes>> encodings = {
        {"##", {'#'}},
        {"#\xA3", {0xA3}},            // the prefix character with bit 7, quoted
        {"#\xC1#\xDF", {0x81, 0x9F}}, // C1 controls
        {"#?#\xBF", {0x7F, 0xFF}},    // DEL with and without bit 7
        {"#@#_", {0x00, 0x1F}},
        {"#a#~#\xE9", {'a', '~', 0xE9}},      // quoted although printable
        {"\x05\x7F\x85", {0x05, 0x7F, 0x85}}, // bare control bytes
    };
    std::string data;
    Bytes expected;
    for (const auto& [encoded, bytes] : encodings) {
        data += encoded;
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    sim::KermitReceiver receiver;
    std::vector<char> answers;
    receiver.set_reply([&](uint64_t, char type, uint8_t, std::string) { answers.push_back(type); });
    std::string init = "~% @-#N1 \" ~~";
    std::string wire = sim::KermitReceiver::packet('S', 0, init) +
                       sim::KermitReceiver::packet('F', 1, "X.BIN") + ext_data_packet(2, data) +
                       sim::KermitReceiver::packet('Z', 3, "") +
                       sim::KermitReceiver::packet('B', 4, "");
    for (char c : wire)
        receiver.feed((uint8_t)c);
    EXPECT_EQ(answers, (std::vector<char>{'Y', 'Y', 'Y', 'Y', 'Y'})) << receiver.last_error();
    EXPECT_TRUE(receiver.complete());
    EXPECT_EQ(receiver.file(), expected);
}

// What the sender makes of a bad answer: the feed's result, the log line, and whether a
// packet went out for it.
struct BadAnswer {
    const char* what;
    std::function<Bytes()> bytes; // fed after a good Send-Init exchange unless noted
    bool after_init;
    bool result;
    const char* log;
};

TEST(Kermit, RefusesBadAnswers) {
    auto twelve = kPeerParams.substr(0, 12);
    const std::vector<BadAnswer> cases = {
        {"wrong sequence", [] { return answer('Y', 5); }, true, false, "Broken sequencing"},
        {"NAK", [] { return answer('N', 1); }, true, false, "NAK received"},
        {"other type",
         [] { return answer('E', 1, "oops"); },
         true,
         false,
         "Unsupported packet type: 'E' (45h)"},
        {"LEN 2",
         [] {
             return Bytes{0x01, 0x22, 0x21, 'Y', 0x20, 0x0D};
         },
         true,
         false,
         "Invalid packet length: 2 < 3"},
        {"LEN above MAXL",
         [] {
             return Bytes{0x01, 0x7F};
         },
         true,
         false,
         "Invalid packet length: 95 > 94"},
        {"extended answer",
         [] {
             return Bytes{0x01, 0x20};
         },
         true,
         false,
         "Invalid packet length: 0 < 3"},
        {"bad check",
         [] {
             Bytes a = answer('Y', 1);
             a[a.size() - 2] ^= 1;
             return a;
         },
         true,
         false,
         "Invalid block check"},
        {"no end of line",
         [] {
             Bytes a = answer('Y', 1);
             a.back() = 'x';
             return a;
         },
         true,
         false,
         "Invalid end of packet"},
        {"12-byte parameters",
         [twelve] { return answer('Y', 0, twelve); },
         false,
         false,
         "Invalid ACK packet size: 12"},
        {"MAXL too small for the name",
         [] {
             std::string p = kPeerParams;
             p[0] = (char)(0x20 + 9);
             return answer('Y', 0, p);
         },
         false,
         false,
         "Invalid peer lengths"},
        {"noise before the mark",
         [] { return str("\r\nxyz" + sim::KermitReceiver::packet('Y', 1, "")); },
         true,
         true,
         nullptr},
    };
    for (const BadAnswer& c : cases) {
        Wire wire;
        bool result = false;
        std::string log = on_board(wire, [&](kermit_t* k) {
            kermit_start(k, 2);
            if (c.after_init) {
                ASSERT_TRUE(feed(k, answer('Y', 0, kPeerParams)));
            }
            result = feed(k, c.bytes());
        });
        EXPECT_EQ(result, c.result) << c.what;
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.what << "\n" << log;
        }
    }
}

TEST(Kermit, BadParametersStillSendTheFileHeader) {
    Wire wire;
    bool result = true;
    on_board(wire, [&](kermit_t* k) {
        kermit_start(k, 2);
        result = feed(k, answer('Y', 0, kPeerParams.substr(0, 12)));
    });
    EXPECT_FALSE(result);
    ASSERT_EQ(wire.sent.size(), 2u);
    EXPECT_EQ(wire.sent[1], answer('F', 1, "FIRMWA.RPS"));
}

TEST(Kermit, EndOfLineInsideDataLeavesTheParserInErrorUntilReset) {
    Wire wire;
    std::vector<bool> results;
    std::string log = on_board(wire, [&](kermit_t* k) {
        kermit_start(k, 2);
        // An answer announcing 3 DATA bytes, cut short by a carriage return after the first.
        const Bytes cut = {0x01, 0x26, 0x20, 'Y', 'a', 0x0D};
        for (uint8_t b : cut)
            results.push_back(kermit_feed_byte(k, b));
        results.push_back(kermit_feed_byte(k, 0x01));
        results.push_back(kermit_feed_byte(k, 0x01));
        kermit_reset_state(k);
        results.push_back(kermit_feed_byte(k, 0x01));
    });
    EXPECT_EQ(results, (std::vector<bool>{true, true, true, true, true, true, false, false, true}));
    EXPECT_NE(log.find("Error state"), std::string::npos);
    EXPECT_NE(log.find("Invalid state: 0"), std::string::npos);
}

TEST(Kermit, StartingTwiceStopsTheSystem) {
    Wire wire;
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    EXPECT_EQ(
        board.run([&] {
            kermit_t* k = kermit_alloc(&kWireIo, &wire);
            kermit_start(k, 2);
            kermit_start(k, 2);
        }),
        sim::RunResult::Halted);
    EXPECT_NE(board.log().find("kova_check failed"), std::string::npos);
}

} // namespace
