// The Kermit sender against a real Kermit: files sent by the firmware's sender on a simulated
// board to `gkermit -r` on a pseudo-terminal must arrive byte for byte. A relay passes every
// byte both ways but cuts gkermit's answer to the Send-Init to its first 13 data bytes, the
// layout the SiWx917 answers with and the sender expects.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <system/updater/kermit.h>

#include "firmware_harness.h"
#include "siwx917/kermit_receiver.h"
#include "updater_board.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Peer {
    int fd = -1; // the pseudo-terminal's master side
    pid_t pid = -1;
    const Bytes* file = nullptr;
    size_t read_at = 0;
};

size_t peer_read(void* context, uint8_t* buffer, size_t maximum) {
    Peer* p = static_cast<Peer*>(context);
    size_t n = std::min(maximum, p->file->size() - p->read_at);
    std::copy_n(p->file->begin() + (long)p->read_at, n, buffer);
    p->read_at += n;
    return n;
}

size_t peer_send(void* context, const uint8_t* bytes, size_t count) {
    Peer* p = static_cast<Peer*>(context);
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(p->fd, bytes + done, count - done);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    return done;
}

const kermit_io_t kPeerIo = {peer_read, peer_send};

// gkermit receiving in `dir`, binary, names kept, packets of up to `limit` bytes, on a raw
// pseudo-terminal.
Peer start_gkermit(const std::string& dir, unsigned limit) {
    const std::string length = std::to_string(limit);
    Peer p;
    struct termios raw {};
    cfmakeraw(&raw);
    p.pid = forkpty(&p.fd, nullptr, &raw, nullptr);
    if (p.pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execlp(
            "gkermit",
            "gkermit",
            "-r",
            "-i",
            "-P",
            "-w",
            "-q",
            "-S",
            "-e",
            length.c_str(),
            (char*)nullptr);
        _exit(127);
    }
    return p;
}

// The relay's cut: gkermit's first answer ("Y", sequence 0) rebuilt with 13 data bytes.
class InitCut {
  public:
    // Returns what to feed the sender for these bytes from gkermit.
    Bytes pass(const uint8_t* data, size_t size) {
        if (done_)
            return Bytes(data, data + size);
        held_.insert(held_.end(), data, data + size);
        auto mark = std::find(held_.begin(), held_.end(), 0x01);
        auto eol = std::find(mark, held_.end(), 0x0D);
        if (mark == held_.end() || eol == held_.end())
            return {};
        Bytes packet(mark, eol + 1), rest(eol + 1, held_.end());
        done_ = true;
        held_.clear();
        if (packet.size() >= 4 + 13 + 2 && packet[3] == 'Y' && packet[2] == 0x20) {
            std::string params(packet.begin() + 4, packet.begin() + 4 + 13);
            std::string cut = sim::KermitReceiver::packet('Y', 0, params);
            packet.assign(cut.begin(), cut.end());
        }
        packet.insert(packet.end(), rest.begin(), rest.end());
        return packet;
    }

  private:
    bool done_ = false;
    Bytes held_;
};

struct Outcome {
    bool sent = false;   // the sender finished without an error
    bool exited = false; // gkermit ended with status 0
    Bytes received;
    std::string log;
};

Outcome send_to_gkermit(const Bytes& file, unsigned limit) {
    Outcome out;
    std::string dir =
        (std::filesystem::temp_directory_path() / ("vornish-gkermit-" + std::to_string(getpid())))
            .string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Peer peer = start_gkermit(dir, limit);
    EXPECT_GT(peer.pid, 0);
    peer.file = &file;

    test::Board board;
    EXPECT_EQ(
        board.run([&] {
            kermit_t* k = kermit_alloc(&kPeerIo, &peer);
            InitCut cut;
            bool ok = kermit_start(k, 2);
            uint8_t buffer[4096];
            while (ok && kermit_is_active(k)) {
                struct pollfd pfd = {peer.fd, POLLIN, 0};
                if (poll(&pfd, 1, 10000) <= 0) {
                    ok = false; // gkermit went silent
                    break;
                }
                ssize_t n = read(peer.fd, buffer, sizeof(buffer));
                if (n <= 0) {
                    ok = false;
                    break;
                }
                Bytes fed = cut.pass(buffer, (size_t)n);
                if (!fed.empty())
                    ok = kermit_feed_serial_data(k, fed.data(), fed.size());
            }
            out.sent = ok && !kermit_is_active(k);
            kermit_free(k);
        }),
        sim::RunResult::Condition);
    out.log = board.log();

    int status = 0;
    // gkermit leaves once it has acknowledged the break; a broken transfer gets a hang-up.
    for (int i = 0; i < 500 && waitpid(peer.pid, &status, WNOHANG) == 0; i++)
        usleep(10000);
    if (waitpid(peer.pid, &status, WNOHANG) == 0) {
        kill(peer.pid, SIGKILL);
        waitpid(peer.pid, &status, 0);
    }
    close(peer.fd);
    out.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::ifstream in(dir + "/" KERMIT_FILE_NAME, std::ios::binary);
    out.received.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove_all(dir);
    return out;
}

void expect_arrives(const char* what, const Bytes& file, unsigned limit) {
    Outcome out = send_to_gkermit(file, limit);
    const std::string at = std::string(what) + ", " + std::to_string(file.size()) +
                           " bytes, packets of up to " + std::to_string(limit);
    EXPECT_TRUE(out.sent) << at << "\n" << out.log;
    // The sender took gkermit's lengths from the cut answer.
    EXPECT_NE(
        out.log.find("Established max len: 94, max ext len: " + std::to_string(limit)),
        std::string::npos)
        << at;
    EXPECT_TRUE(out.exited) << at;
    EXPECT_EQ(out.received.size(), file.size()) << at;
    EXPECT_TRUE(out.received == file) << at;
}

TEST(KermitGkermit, FilesArriveByteForByte) {
    Bytes every_value(256);
    for (unsigned i = 0; i < 256; i++)
        every_value[i] = (uint8_t)i;
    // gkermit takes packets of up to 9000 bytes, framing included: 4495 file bytes fill one.
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"empty", {}},
        {"one byte", {0x7F}},
        {"one under a full packet", updater_test::random_bytes(4494, 21)},
        {"one over a full packet", updater_test::random_bytes(4496, 22)},
        {"every byte value", every_value},
        {"1 MB of random bytes", updater_test::random_bytes(1 << 20, 23)},
    };
    for (const auto& [what, file] : files)
        expect_arrives(what, file, 9000);
}

// Files of nothing but bytes that need the prefix (and files of none), around every packet
// boundary, for receivers of several packet limits.
TEST(KermitGkermit, PrefixedFilesFitEveryPacketLimit) {
    const std::vector<std::pair<const char*, std::function<uint8_t(size_t)>>> fills = {
        {"zeros", [](size_t) { return (uint8_t)0x00; }},
        {"DEL", [](size_t) { return (uint8_t)0x7F; }},
        {"0xFF", [](size_t) { return (uint8_t)0xFF; }},
        {"quotes", [](size_t) { return (uint8_t)'#'; }},
        {"mixed", [](size_t i) { return (uint8_t)(i % 3 ? 0x00 : 'a' + i % 7); }},
    };
    for (unsigned limit : {9000u, 2500u, 200u}) {
        const size_t per_packet = (limit - KERMIT_EXT_PACKET_OVERHEAD) / 2;
        for (size_t size : {per_packet - 1, per_packet, per_packet + 1, 3 * per_packet}) {
            for (const auto& [what, fill] : fills) {
                Bytes file(size);
                for (size_t i = 0; i < size; i++)
                    file[i] = fill(i);
                expect_arrives(what, file, limit);
            }
        }
    }
}

} // namespace
