#pragma once
// The STM32U5's embedded flash and its controller, as the firmware meets them: the non-secure
// control registers (keys, status, control, option bytes), the flash-size data register, and
// dual-bank flash of 8 KB pages at 0x08000000 whose contents the firmware reads as memory (the
// machine buffer behind FLASH_MEMORY_BASE). Programming stores arrive over the bus and are
// checked as the controller checks them; erase and program take the datasheet's typical times
// of virtual time, with BSY set meanwhile. See flash_README.md.
//
// One model per machine, created by whoever builds the board (a test, vornish-sim) before the
// machine runs, and destroyed before it; it must outlive every run of its machine.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Machine;

// Typical figures of the datasheet, in microseconds.
struct FlashTiming {
    uint32_t page_erase_us = 1500;
    uint32_t quad_word_us = 118;
    uint32_t burst_us = 338;
    uint32_t option_bytes_us = 1500;
};

// The user option bytes the controller loads at reset (FLASH_OPTR, FLASH_WRPxyR).
struct FlashOptionBytes {
    // Factory value with the PA15 pull-up already switched off: a board the updater has started on
    // before. Tests that need the factory state set FLASH_OPTR bit 28.
    uint32_t optr = 0x0FEFF8AAu;
    // WRP1AR, WRP1BR, WRP2AR, WRP2BR: start page above end page, nothing protected.
    uint32_t wrp[4] = {0x000000FFu, 0x000000FFu, 0x000000FFu, 0x000000FFu};
};

struct FlashModelOptions {
    // The factory value of the flash-size data register, in KB: 4096 or a smaller part's size;
    // 0xFFFF and 0 (as read on some parts) are 4096 KB of flash.
    uint16_t size_register = 4096;
    FlashOptionBytes option_bytes;
    FlashTiming timing;
    // Contents file (raw bytes, bank 1 then bank 2): read when the model starts, if it exists
    // (a short file leaves the rest erased), and written when the model ends.
    std::string file;
    // Start with the contents the previous model left (a reset, not a fresh chip).
    bool keep_contents = false;
};

// Faults a test can inject, counted from the moment of injection.
enum class FlashFault {
    BusyNow,             // BSY reads set from now on and never clears
    BusyAtUnlock,        // the same, from the nth successful unlock sequence on
    OperationHangs,      // the nth operation to start (erase, program, option bytes) never ends
    BufferStuckAtUnlock, // from the nth unlock on, WDW reads set and nothing ever drains it
    BufferNeverDrains,   // the nth full write buffer is never programmed: WDW stays set, BSY clear
};

struct FlashOperation {
    enum Kind { PageErase, QuadWord, Burst, OptionBytes };
    Kind kind;
    uint32_t bank;        // physical bank (1 or 2) of an erase or a program
    uint32_t page;        // page within that bank
    uint32_t address;     // first address programmed (programs only)
    uint64_t start_cycle; // BSY set
    uint64_t end_cycle;   // BSY cleared; 0 while running (or for ever, when hung)
    uint32_t errors;      // NSSR error flags the operation ended with
};

class FlashModel {
  public:
    explicit FlashModel(Machine& machine, FlashModelOptions options = {});
    ~FlashModel();
    FlashModel(const FlashModel&) = delete;
    FlashModel& operator=(const FlashModel&) = delete;

    // The flash as the firmware addresses it, from 0x08000000, for size_bytes() bytes.
    const uint8_t* contents() const;
    uint32_t size_bytes() const { return size_bytes_; }
    // The raw image, bank 1 then bank 2, as the contents file holds it. false when the file
    // cannot be written or read; a short file leaves the rest erased, a long one is cut.
    bool save(const std::string& path) const;
    bool load(const std::string& path);

    // What the next reset loads, and what has been in effect since this one.
    const FlashOptionBytes& programmed_option_bytes() const { return programmed_; }
    const FlashOptionBytes& loaded_option_bytes() const { return loaded_; }
    // The firmware launched the option-byte load (the machine halts with a reset request).
    bool option_load_launched() const { return option_load_launched_; }

    uint32_t status() const; // NSSR as the firmware reads it
    uint32_t control() const { return nscr_; }
    bool locked() const;
    const std::vector<FlashOperation>& operations() const { return operations_; }

    // The power goes now: an erase or program in progress is left as far as it got (the first
    // bytes of the page erased, the first words programmed, in proportion to the time it ran);
    // option bytes being written keep their old values.
    void cut_power();

    void inject(FlashFault fault, unsigned nth = 1);
    // The nth operation to start from now takes its usual time, then ends with `errors` set in
    // NSSR and the flash unchanged.
    void inject_error(uint32_t errors, unsigned nth = 1);

  private:
    struct Buffer {
        bool active = false;
        bool burst = false;
        uint32_t offset = 0; // from 0x08000000
        std::vector<uint32_t> words;
    };

    uint32_t read_register(uint32_t offset, uint32_t width);
    void write_register(uint32_t offset, uint32_t width, uint32_t value);
    void write_key(uint32_t value);
    void write_option_key(uint32_t value);
    void write_control(uint32_t value);
    uint32_t read_memory(uint32_t offset, uint32_t width) const;
    void write_memory(uint32_t offset, uint32_t width, uint32_t value);

    void start_erase();
    void start_program();
    void start_option_bytes();
    void launch_option_load();
    // Registers an operation: BSY for `us` microseconds, then `finish` (unless a fault hangs it).
    // `finish` applies the operation's effect, all of it (1.0) or the share a power cut left.
    void begin(FlashOperation op, uint32_t us, std::function<void(double share)> finish);
    void end_operation();
    void fail(uint32_t errors);
    void counted_unlock();
    bool write_protected(uint32_t bank, uint32_t page) const;
    uint32_t view_offset(uint32_t bank, uint32_t page) const;
    uint32_t bank_of(uint32_t offset) const;
    void attach();
    void detach();

    Machine& machine_;
    FlashModelOptions options_;
    uint32_t size_bytes_;
    uint32_t bank_bytes_;
    FlashOptionBytes programmed_, loaded_, pending_;
    bool swapped_; // SWAP_BANK in effect: bank 2 answers at 0x08000000

    uint32_t nssr_ = 0; // EOP and the error flags
    uint32_t nscr_;
    uint32_t key_stage_ = 0, option_key_stage_ = 0;
    bool key_blocked_ = false, option_key_blocked_ = false; // a wrong key: locked until reset
    bool busy_ = false;
    bool option_load_launched_ = false;
    Buffer buffer_;
    std::vector<uint32_t> program_data_; // the buffer being programmed
    std::vector<FlashOperation> operations_;
    uint64_t pending_event_ = 0;
    std::function<void(double)> running_; // the operation in progress, for a power cut
    uint64_t running_duration_ = 0;

    // Faults: counters of what is still to come, 0 when off.
    bool stuck_busy_ = false, stuck_buffer_ = false;
    unsigned busy_at_unlock_ = 0, buffer_at_unlock_ = 0, hang_at_operation_ = 0;
    unsigned buffer_at_handover_ = 0;
    unsigned error_at_operation_ = 0;
    uint32_t injected_errors_ = 0;
};

} // namespace sim
