// The simulated SiWx917's Kermit receiver against a second, independent sender: C-Kermit sends a
// file on a pseudo-terminal; the firmware of a simulated board walks the bootloader's menu to
// its upload prompt and then relays every byte between the pseudo-terminal and USART2. The image
// the chip keeps must be the file, byte for byte, whatever prefixing C-Kermit chooses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <hal/kova_hal.h>
#include <hal/power/kova_hal_power.h>
#include <hal/serial/kova_hal_serial.h>
#include <hal/serial/kova_hal_serial_control.h>
#include <kova/core/stream_buffer.h>
#include <kova/core/thread.h>

#include "firmware_harness.h"
#include "siwx917/siwx917.h"
#include "updater_board.h"

namespace {

using Bytes = std::vector<uint8_t>;

// C-Kermit sending `path` in binary on a raw pseudo-terminal, with `prefixing` ("cautious",
// "all" or "minimal").
struct Sender {
    int fd = -1; // the pseudo-terminal's master side
    pid_t pid = -1;
};

Sender start_ckermit(const std::string& path, const std::string& prefixing) {
    Sender s;
    struct termios raw {};
    cfmakeraw(&raw);
    s.pid = forkpty(&s.fd, nullptr, &raw, nullptr);
    if (s.pid == 0) {
        const std::string commands = "set delay 0, set prefixing " + prefixing +
                                     ", set transfer mode manual, set file type binary, send " +
                                     path + ", exit";
        execlp("kermit", "kermit", "-Y", "-q", "-B", "-C", commands.c_str(), (char*)nullptr);
        _exit(127);
    }
    return s;
}

// Ends C-Kermit (a hang-up when it has not left by itself) and reaps it.
void stop_ckermit(Sender& s) {
    int status = 0;
    for (int i = 0; i < 200 && waitpid(s.pid, &status, WNOHANG) == 0; i++)
        usleep(10000);
    if (waitpid(s.pid, &status, WNOHANG) == 0) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, &status, 0);
    }
    close(s.fd);
}

struct Relay {
    KovaHalSerialHandle* serial = nullptr;
    KovaStreamBuffer* from_chip = nullptr;
    std::string text; // what the chip said before the upload
};

void relay_rx(KovaHalSerialHandle* handle, KovaHalSerialRxEvent, void* context) {
    Relay* r = static_cast<Relay*>(context);
    while (kova_hal_serial_rx_available(handle)) {
        uint8_t byte = kova_hal_serial_rx(handle);
        kova_stream_buffer_send(r->from_chip, &byte, 1, 0);
    }
}

void say(Relay& r, char c) {
    const uint8_t byte = (uint8_t)c;
    kova_hal_serial_tx(r.serial, &byte, 1, KovaWaitForever);
}

// Waits (virtual time) until the chip has said `prompt`.
bool await(Relay& r, const std::string& prompt) {
    for (int ms = 0; ms < 2000; ms++) {
        uint8_t chunk[64];
        size_t n;
        while ((n = kova_stream_buffer_receive(r.from_chip, chunk, sizeof(chunk), 0)) > 0)
            r.text.append((const char*)chunk, n);
        size_t at = r.text.find(prompt);
        if (at != std::string::npos) {
            r.text.erase(0, at + prompt.size());
            return true;
        }
        kova_delay_ms(1);
    }
    return false;
}

struct Outcome {
    bool prompted = false; // the menu led to the upload prompt
    bool complete = false; // the chip's receiver saw the break packet
    std::string log;
};

Outcome send_with_ckermit(
    sim::Siwx917& chip, test::Board& board, const std::string& path, const std::string& prefixing) {
    Outcome out;
    Sender sender = start_ckermit(path, prefixing);
    EXPECT_GT(sender.pid, 0);
    board.run(
        [&] {
            kova_hal_init_early();
            kova_hal_serial_control_init();
            Relay r;
            r.from_chip = kova_stream_buffer_alloc(1024, 1);
            r.serial = kova_hal_serial_control_acquire(KovaHalSerialIdUsart2);
            kova_hal_serial_init(r.serial, 115200);
            kova_hal_serial_set_callback(r.serial, nullptr, relay_rx, &r);
            kova_hal_serial_async_rx_start(r.serial, false);
            kova_hal_power_reset_917(true);
            out.prompted = await(r, "Enter 'U'") && (say(r, 'U'), await(r, "Enter Next Command")) &&
                           (say(r, 'B'), await(r, "Enter Wireless Image No(0-f)")) &&
                           (say(r, '0'), await(r, "Send NWP firmware(*.rps) "));
            // Both ways until the chip has the file or C-Kermit goes quiet for 10 s (real time).
            int quiet_ms = 0;
            while (out.prompted && !chip.receiver().complete() && quiet_ms < 10000) {
                bool moved = false;
                uint8_t chunk[512];
                size_t n;
                while ((n = kova_stream_buffer_receive(r.from_chip, chunk, sizeof(chunk), 0)) > 0) {
                    moved = true;
                    for (size_t done = 0; done < n;) {
                        ssize_t w = write(sender.fd, chunk + done, n - done);
                        if (w <= 0)
                            break;
                        done += (size_t)w;
                    }
                }
                struct pollfd pfd = {sender.fd, POLLIN, 0};
                if (poll(&pfd, 1, moved ? 0 : 1) > 0) {
                    ssize_t got = read(sender.fd, chunk, sizeof(chunk));
                    if (got > 0) {
                        moved = true;
                        kova_hal_serial_tx(r.serial, chunk, (size_t)got, KovaWaitForever);
                    }
                }
                quiet_ms = moved ? 0 : quiet_ms + 1;
                if (!moved)
                    kova_delay_ms(1);
            }
            out.complete = chip.receiver().complete();
            // Lets the answer to the break packet reach C-Kermit, so that it ends by itself.
            kova_delay_ms(5);
            uint8_t chunk[64];
            size_t n;
            while ((n = kova_stream_buffer_receive(r.from_chip, chunk, sizeof(chunk), 0)) > 0) {
                if (write(sender.fd, chunk, n) < 0)
                    break;
            }
            kova_hal_serial_async_rx_stop(r.serial);
            kova_hal_serial_set_callback(r.serial, nullptr, nullptr, nullptr);
            kova_hal_serial_control_release(r.serial);
            kova_stream_buffer_free(r.from_chip);
        },
        600000);
    out.log = board.log();
    stop_ckermit(sender);
    return out;
}

TEST(Siwx917CKermit, ImagesFromAnotherSenderArriveByteForByte) {
    Bytes every_value(256 * 4);
    for (size_t i = 0; i < every_value.size(); i++)
        every_value[i] = (uint8_t)i;
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"every byte value", every_value},
        {"zeros", Bytes(12000, 0)},
        {"random", updater_test::random_bytes(30000, 31)},
    };
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("vornish-ckermit-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    for (const char* prefixing : {"cautious", "all", "minimal"}) {
        for (const auto& [what, file] : files) {
            const std::string at = std::string(what) + ", prefixing " + prefixing;
            const std::string path = dir + "/image.rps";
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write((const char*)file.data(), (std::streamsize)file.size());
            test::Board board;
            sim::Siwx917 chip(board.machine());
            Outcome out = send_with_ckermit(chip, board, path, prefixing);
            EXPECT_TRUE(out.prompted) << at << "\n" << out.log;
            EXPECT_TRUE(out.complete) << at << ": " << chip.receiver().last_error();
            EXPECT_EQ(chip.receiver().stats().naks, 0u)
                << at << ": " << chip.receiver().last_error();
            const Bytes* image = chip.image(sim::Siwx917Image::Nwp, 0);
            EXPECT_NE(image, nullptr) << at;
            if (image) {
                EXPECT_EQ(image->size(), file.size()) << at;
                EXPECT_TRUE(*image == file) << at;
            }
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
