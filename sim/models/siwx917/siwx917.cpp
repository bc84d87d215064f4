#include "siwx917.h"

#include <cstdio>
#include <fstream>

#include "../../cpu/machine.h"
#include "../gpio_model.h"
#include "../usart_board.h"
#include "../usart_peer.h"

namespace sim {

namespace {

constexpr unsigned kResetPort = 0, kResetPin = 4; // PA4
constexpr unsigned kBootPort = 2, kBootPin = 7;   // PC7
constexpr uint32_t kBootloaderBaud = 115200;
constexpr uint64_t kInstallingAfterUs = 20'000;

// The speed list, by menu character.
constexpr uint32_t kSpeeds[] = {9600, 38400, 230400, 460800, 921600, 115200};

const char kBanner[] = "\r\nEnter 'U' to start\r\n";
const char kMenu[] = "\r\nBootLoader Version 1.0.4\r\n"
                     "B  Burn NWP Firmware\r\n"
                     "4  Burn M4 Firmware\r\n"
                     "b  Change UART Baud Rate\r\n"
                     "\r\nEnter Next Command\r\n";
// The host answers as soon as it sees the last line, so nothing may follow it.
const char kSpeedList[] = "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n"
                          "5 115200\r\n";

int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Siwx917::Siwx917(Machine& machine, Siwx917Config config)
    : machine_(machine), config_(config),
      peer_(std::make_shared<SerialPeer>(machine, LineSettings{kBootloaderBaud})),
      receiver_(config.max_ext_packet_length) {
    peer_->set_on_receive([this](const LineChar& c) { received(c); });
    usart(machine, UsartPort::Usart2).connect(peer_);
    receiver_.set_reply([this](uint64_t index, char type, uint8_t seq, std::string data) {
        kermit_reply(index, type, seq, std::move(data));
    });
    Gpio& pins = gpio(machine);
    // The board pulls the reset line up; the chip pulls its boot-mode line up.
    pins.drive_input(kResetPort, kResetPin, true);
    pins.drive_input(kBootPort, kBootPin, true);
    reset_watch_ = pins.observe(
        kResetPort, kResetPin, [this](PinDrive drive) { reset_line(drive == PinDrive::Low); });
    firmware_starts_ = 1;
}

Siwx917::~Siwx917() {
    gpio(machine_).unobserve(reset_watch_);
    // The port keeps its peer; it goes quiet and deaf.
    peer_->set_on_receive([](const LineChar&) {});
    peer_->drop_queued();
}

void Siwx917::set_faults_for_start(unsigned bootloader_start, Siwx917Faults faults) {
    start_faults_[bootloader_start] = std::move(faults);
}

const Siwx917Faults& Siwx917::active_faults() const {
    auto it = start_faults_.find(bootloader_starts_);
    return it != start_faults_.end() ? it->second : faults_;
}

const std::vector<uint8_t>* Siwx917::image(Siwx917Image type, unsigned slot) const {
    auto it = memory_.slots.find({type, slot});
    return it == memory_.slots.end() || it->second.bytes.empty() ? nullptr : &it->second.bytes;
}

std::optional<unsigned> Siwx917::installed_slot(Siwx917Image type) const {
    if (!memory_.running(type))
        return std::nullopt;
    return memory_.installed.at(type);
}

bool Siwx917::save_images(const std::string& dir) const {
    return siwx917_state_save_images(memory_, dir);
}

// ---- reset and start ---------------------------------------------------------------------------

void Siwx917::reset_line(bool held) {
    if (held) {
        if (in_reset_)
            return;
        in_reset_ = true;
        mode_ = Siwx917Mode::Reset;
        generation_++;
        peer_->drop_queued();
        set_speed(kBootloaderBaud);
        return;
    }
    if (!in_reset_)
        return;
    in_reset_ = false;
    start();
}

void Siwx917::start() {
    generation_++;
    // The boot-mode line is sampled as the chip leaves reset.
    if (gpio(machine_).level(kBootPort, kBootPin)) {
        mode_ = Siwx917Mode::Firmware;
        firmware_starts_++;
        return;
    }
    mode_ = Siwx917Mode::Bootloader;
    bootloader_starts_++;
    state_ = State::Banner;
    babbling_ = false;
    receiver_.reset();
    say(Siwx917Prompt::Banner, kBanner, config_.boot_us);
}

void Siwx917::after(uint64_t delay_us, std::function<void()> fn) {
    uint32_t generation = generation_;
    std::weak_ptr<int> alive = alive_;
    machine_.schedule(
        delay_us * (kCpuHz / 1'000'000), [this, alive, generation, fn = std::move(fn)] {
            if (alive.lock() && generation == generation_)
                fn();
        });
}

void Siwx917::send_now(const std::string& text) {
    peer_->send(text.data(), text.size());
}

void Siwx917::say(Siwx917Prompt prompt, const std::string& text, uint64_t delay_us) {
    const Siwx917Faults& f = active_faults();
    if (babbling_ || f.silent.count(prompt))
        return;
    if (f.babble_at == prompt) {
        babbling_ = true;
        after(delay_us, [this] { babble(); });
        return;
    }
    auto replaced = f.replace.find(prompt);
    std::string out = replaced != f.replace.end() ? replaced->second : text;
    if (f.split_pause_us && out.size() > 1) {
        size_t half = out.size() / 2;
        after(delay_us, [this, first = out.substr(0, half)] { send_now(first); });
        after(delay_us + f.split_pause_us, [this, rest = out.substr(half)] { send_now(rest); });
        return;
    }
    after(delay_us, [this, out] { send_now(out); });
}

void Siwx917::set_speed(uint32_t baud) {
    baud_ = baud;
    peer_->set_settings(LineSettings{baud});
    const Siwx917Faults& f = active_faults();
    double rate = (f.noise_above_baud && baud > f.noise_above_baud) ? f.noise_rate : 0.0;
    Usart& port = usart(machine_, UsartPort::Usart2);
    port.tx_line().faults().glitch_rate = rate;
    port.rx_line().faults().glitch_rate = rate;
}

// ---- the bootloader ----------------------------------------------------------------------------

void Siwx917::received(const LineChar& c) {
    if (mode_ != Siwx917Mode::Bootloader)
        return;
    uint8_t byte = (uint8_t)c.word;
    heard_.push_back((char)byte);
    if (state_ == State::Kermit) {
        receiver_.feed(byte);
        return;
    }
    // A character that arrived garbled is no command.
    if (c.framing_error || c.noise)
        return;
    command(byte);
}

void Siwx917::command(uint8_t c) {
    const uint64_t reply = config_.reply_us;
    switch (state_) {
    case State::Banner:
        if (c == 'U') {
            state_ = State::Menu;
            say(Siwx917Prompt::Menu, kMenu, reply);
        }
        break;
    case State::Menu:
        if (c == 'b') {
            state_ = State::SpeedList;
            say(Siwx917Prompt::SpeedList, kSpeedList, reply);
        } else if (c == 'B' || c == '4') {
            image_type_ = c == 'B' ? Siwx917Image::Nwp : Siwx917Image::Mcu;
            state_ = State::SlotPrompt;
            say(Siwx917Prompt::SlotPrompt,
                c == 'B' ? "\r\nEnter Wireless Image No(0-f): " : "\r\nEnter M4 Image No(1-f): ",
                reply);
        }
        // Anything else (the host's leaders, line ends) is ignored.
        break;
    case State::SpeedList:
        if (c >= '0' && c <= '5') {
            // From the next character on, both ways, at the new speed.
            set_speed(kSpeeds[c - '0']);
            state_ = State::Leader;
        }
        break;
    case State::Leader:
        // The host's leader, seen cleanly at the new speed: both ends agree on it.
        if (c == 0x55) {
            state_ = State::Answered;
            say(Siwx917Prompt::Leader, "U", reply);
        }
        break;
    case State::Answered:
        if (c == 'U') {
            state_ = State::Menu;
            say(Siwx917Prompt::SpeedConfirmed,
                "\r\nBaud Rate was updated successfully!\r\n",
                reply);
            // The menu follows the whole confirmation, split or not.
            say(Siwx917Prompt::MenuAgain,
                kMenu,
                reply + active_faults().split_pause_us + config_.menu_after_us);
        }
        break;
    case State::SlotPrompt: {
        int slot = hex_digit(c);
        int lowest = image_type_ == Siwx917Image::Nwp ? 0 : 1;
        if (slot < lowest) {
            state_ = State::Menu;
            say(Siwx917Prompt::Menu, kMenu, reply);
            break;
        }
        slot_ = (unsigned)slot;
        state_ = State::Kermit;
        receiver_.reset();
        say(Siwx917Prompt::SendPrompt,
            image_type_ == Siwx917Image::Nwp ? "\r\nSend NWP firmware(*.rps) "
                                             : "\r\nSend MCU firmware(*.rps) ",
            reply);
        break;
    }
    case State::Kermit:
    case State::Installing:
        break;
    }
}

void Siwx917::kermit_reply(uint64_t index, char type, uint8_t seq, std::string data) {
    const Siwx917Faults& f = active_faults();
    unsigned copies = 1;
    bool bad_check = false, lose_byte = false;
    std::string trailer;
    if ((int64_t)index == f.reply_packet) {
        type = f.reply_type;
        copies = f.reply_copies;
        bad_check = f.reply_bad_check;
        lose_byte = f.reply_lose_byte;
        trailer = f.reply_trailer;
        if (type != 'Y')
            data.clear();
    }
    std::string packet = KermitReceiver::packet(type, seq, data);
    if (bad_check)
        packet[packet.size() - 2] ^= 0x01;
    if (!trailer.empty())
        packet.insert(packet.size() - 1, trailer);
    if (lose_byte)
        packet.erase(2, 1);
    std::string out;
    for (unsigned i = 0; i < copies; i++)
        out += packet;
    if (f.babble_at == Siwx917Prompt::Ack)
        say(Siwx917Prompt::Ack, out, config_.ack_us);
    else if (!babbling_ && !f.silent.count(Siwx917Prompt::Ack))
        after(config_.ack_us, [this, out] { send_now(out); });
    if (receiver_.complete() && state_ == State::Kermit) {
        memory_.slots[{image_type_, slot_}] = {receiver_.file(), false};
        state_ = State::Installing;
        say(Siwx917Prompt::Installing,
            "\r\nInstalling firmware\r\n",
            config_.ack_us + kInstallingAfterUs);
        after(config_.install_us, [this] { finish_install(); });
    }
}

void Siwx917::babble() {
    send_now(active_faults().babble_text);
    // Stops with the next reset, which makes the scheduled copy stale.
    after(active_faults().babble_period_us, [this] { babble(); });
}

void Siwx917::cut_power() {
    generation_++; // nothing scheduled happens any more
    peer_->drop_queued();
    if (mode_ == Siwx917Mode::Bootloader && state_ == State::Kermit && !receiver_.file().empty())
        memory_.slots[{image_type_, slot_}] = {receiver_.file(), false};
    mode_ = Siwx917Mode::Reset;
}

void Siwx917::finish_install() {
    state_ = State::Menu;
    if (active_faults().install_fails) {
        say(Siwx917Prompt::Result, "\r\nUpgradation Failed\r\n", 0);
        return;
    }
    memory_.slots[{image_type_, slot_}].valid = true;
    memory_.installed[image_type_] = slot_;
    say(Siwx917Prompt::Result, "\r\nUpgradation Successful\r\n", 0);
}

} // namespace sim
