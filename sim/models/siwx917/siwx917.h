#pragma once
// The SiWx917 wireless coprocessor of the simulated board, as far as the updater meets it: its
// reset line (PA4), its boot-mode line (its SWO pin, PC7) and its serial bootloader on USART2.
//
// The chip leaves reset when PA4 goes back high (the board pulls it up); it samples PC7 then:
// low starts the serial bootloader, high (pulled up by the chip) its installed firmware. The
// bootloader talks at 115200 baud 8N1:
//   banner with "Enter 'U'"         <- 'U'        menu (ends with "Enter Next Command")
//   menu                            <- 'b'        the speed list ("0 9600" .. "5 115200")
//   speed list                      <- '0'..'5'   switches to that speed, waits for a 0x55
//   leader at the new speed         <- 'U'        answers 'U' (the host measures it)
//   answered                        <- 'U'        "Baud Rate was updated successfully!", menu
//   menu                            <- 'B' / '4'  "Enter Wireless Image No(0-f)" /
//                                                 "Enter M4 Image No(1-f)"
//   slot prompt                     <- slot digit "Send NWP firmware(*.rps) " /
//                                                 "Send MCU firmware(*.rps) "
//   then a Kermit receive (kermit_receiver.h); after the break packet "Installing firmware",
//   and after the install time "Upgradation Successful" (or "Upgradation Failed").
// A received image is kept per image type and slot (siwx917_state.h); a successful install
// validates it and makes it the installed one. Faults (Siwx917Faults) make the chip misbehave the
// way the updater must survive.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kermit_receiver.h"
#include "siwx917_state.h"

namespace sim {

class Machine;
class SerialPeer;
struct LineChar;

enum class Siwx917Mode { Reset, Bootloader, Firmware };

// The bootloader's texts, each a point where a fault can strike.
enum class Siwx917Prompt {
    Banner,         // "Enter 'U'"
    Menu,           // the command menu, up to "Enter Next Command"
    SpeedList,      // up to "5 115200"
    Leader,         // the 'U' that answers the host's leader at the new speed
    SpeedConfirmed, // "Baud Rate was updated successfully!"
    MenuAgain,      // the menu that follows the speed confirmation
    SlotPrompt,     // "Enter Wireless Image No(0-f)" / "Enter M4 Image No(1-f)"
    SendPrompt,     // "Send NWP firmware(*.rps) " / "Send MCU firmware(*.rps) "
    Ack,            // every Kermit answer
    Installing,     // "Installing firmware" after the break packet
    Result,         // "Upgradation Successful" / "Upgradation Failed"
};

struct Siwx917Faults {
    std::set<Siwx917Prompt> silent;               // never sent
    std::map<Siwx917Prompt, std::string> replace; // sent instead of the prompt's text
    uint64_t split_pause_us = 0;                  // each prompt leaves in two halves this far apart
    // The answer to the Kermit packet of this index (0: the Send-Init) is replaced: its type,
    // how many copies, a wrong block check, one byte lost, bytes before its end of line.
    int64_t reply_packet = -1;
    char reply_type = 'Y';
    unsigned reply_copies = 1;
    bool reply_bad_check = false;
    bool reply_lose_byte = false;
    std::string reply_trailer;
    bool install_fails = false;
    // A chip stuck in a print loop: from this prompt on (in its place), the text again and again,
    // one copy every period, and nothing else until the next reset.
    std::optional<Siwx917Prompt> babble_at;
    std::string babble_text = "\r\nBootLoader print loop\r\n";
    uint64_t babble_period_us = 5'000;
    // Line noise in both directions while the speed is above this (0: never).
    uint32_t noise_above_baud = 0;
    double noise_rate = 0.02; // glitches per character
};

struct Siwx917Config {
    uint64_t boot_us = 40'000;       // reset release to the banner
    uint64_t reply_us = 300;         // end of a command to the start of its answer
    uint64_t ack_us = 200;           // end of a Kermit packet to its answer
    uint64_t menu_after_us = 50'000; // speed confirmation to the menu that follows it
    uint64_t install_us = 5'000'000; // break packet to the result
    uint32_t max_ext_packet_length = 9024;
};

class Siwx917 {
  public:
    // Connects the chip to USART2 and the two GPIO lines of the machine; starts in its firmware
    // (a powered board whose reset line was never pulled).
    explicit Siwx917(Machine& machine, Siwx917Config config = {});
    ~Siwx917();
    Siwx917(const Siwx917&) = delete;
    Siwx917& operator=(const Siwx917&) = delete;

    Siwx917Config& config() { return config_; }
    // Faults for every bootloader start; faults_for_start() for one start only (1: the first).
    Siwx917Faults& faults() { return faults_; }
    void set_faults_for_start(unsigned bootloader_start, Siwx917Faults faults);

    Siwx917Mode mode() const { return mode_; }
    unsigned bootloader_starts() const { return bootloader_starts_; }
    unsigned firmware_starts() const { return firmware_starts_; }
    uint32_t baud() const { return baud_; }

    // The image last received for a type and slot (complete transfers only).
    const std::vector<uint8_t>* image(Siwx917Image type, unsigned slot) const;
    // The slot installed last for a type, while it still holds a valid image.
    std::optional<unsigned> installed_slot(Siwx917Image type) const;
    // What the chip's flash holds, to keep it across runs; set_state() before the machine runs.
    const Siwx917State& state() const { return memory_; }
    void set_state(Siwx917State state) { memory_ = std::move(state); }
    // The power goes: an upload that had begun writing its slot leaves what had arrived there,
    // and a slot being installed is left unvalidated. The chip does nothing more.
    void cut_power();
    // Writes every stored image as <dir>/nwp_<slot>.rps or mcu_<slot>.rps; false on an I/O error.
    bool save_images(const std::string& dir) const;

    const KermitReceiver& receiver() const { return receiver_; }
    // Everything the host sent to the bootloader as text (for failure messages).
    const std::string& heard() const { return heard_; }

  private:
    enum class State {
        Banner,
        Menu,
        SpeedList,
        Leader,
        Answered,
        SlotPrompt,
        Kermit,
        Installing,
    };

    void reset_line(bool held);
    void start();
    void received(const LineChar& c);
    void command(uint8_t c);
    void say(Siwx917Prompt prompt, const std::string& text, uint64_t delay_us);
    void after(uint64_t delay_us, std::function<void()> fn);
    void send_now(const std::string& text);
    void kermit_reply(uint64_t index, char type, uint8_t seq, std::string data);
    void set_speed(uint32_t baud);
    void finish_install();
    void babble();
    const Siwx917Faults& active_faults() const;

    Machine& machine_;
    Siwx917Config config_;
    Siwx917Faults faults_;
    std::map<unsigned, Siwx917Faults> start_faults_;
    std::shared_ptr<SerialPeer> peer_;
    KermitReceiver receiver_;
    uint64_t reset_watch_ = 0, boot_watch_ = 0;

    Siwx917Mode mode_ = Siwx917Mode::Firmware;
    State state_ = State::Banner;
    bool in_reset_ = false;
    bool babbling_ = false;
    uint32_t generation_ = 0; // events of an earlier start are stale
    // Events still scheduled when the chip is destroyed find it gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    unsigned bootloader_starts_ = 0, firmware_starts_ = 0;
    uint32_t baud_ = 115200;
    Siwx917Image image_type_ = Siwx917Image::Nwp;
    unsigned slot_ = 0;
    Siwx917State memory_;
    std::string heard_;
};

} // namespace sim
